/* The release version as an ELF note (owner "Tarvolen", type 1, the version
   text with its NUL) and the program's name as a second one (type 2, the
   name with its NUL), in an allocated SHT_NOTE section, so the linker lists
   them in a PT_NOTE segment that strip keeps. The updater reads them from a
   downloaded file (update/release_version.h). */
#ifndef TARVOLEN_RECORD_VERSION
#error TARVOLEN_RECORD_VERSION must name the version
#endif
#ifndef TARVOLEN_RECORD_PROGRAM
#error TARVOLEN_RECORD_PROGRAM must name the program
#endif

__asm__(
    ".pushsection .note.tarvolen.version,\"a\",@note\n"
    ".balign 4\n"
    ".long 2f - 1f\n" /* name size */
    ".long 4f - 3f\n" /* description size */
    ".long 1\n"       /* type: release version */
    "1: .asciz \"Tarvolen\"\n"
    "2: .balign 4\n"
    "3: .asciz \"" TARVOLEN_RECORD_VERSION "\"\n"
    "4: .balign 4\n"
    ".long 6f - 5f\n" /* name size */
    ".long 8f - 7f\n" /* description size */
    ".long 2\n"       /* type: program name */
    "5: .asciz \"Tarvolen\"\n"
    "6: .balign 4\n"
    "7: .asciz \"" TARVOLEN_RECORD_PROGRAM "\"\n"
    "8: .balign 4\n"
    ".popsection\n");
