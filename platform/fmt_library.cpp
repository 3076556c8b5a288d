// fmt's compiled part, built once for every program here. With fmt used
// header-only, each file that formats compiled the library again (about four
// seconds a file); Debian ships it only as a shared library, which the
// program would have to load at start.
//
// The instantiations below are those of src/format.cc in fmt 9.1.0, the
// version of Debian 12's libfmt-dev, whose headers both the Linux and the
// Windows build use; left out are the wchar_t ones (nothing here formats
// wide text) and the two whose templates the headers define. Another version
// may leave other templates to its compiled part: compare this file with
// that version's src/format.cc before raising the number.
//
// No tests of its own: every program and test that formats uses it.
#include <fmt/format-inl.h>

#include <locale>

static_assert(FMT_VERSION == 90100, "fmt_library.cpp matches fmt 9.1.0: compare it with this fmt's src/format.cc");

FMT_BEGIN_NAMESPACE
namespace detail {

// The templates whose definitions the headers leave to the compiled library.
template auto dragonbox::to_decimal(float x) noexcept -> dragonbox::decimal_fp<float>;
template auto dragonbox::to_decimal(double x) noexcept -> dragonbox::decimal_fp<double>;
template locale_ref::locale_ref(const std::locale& loc);
template auto locale_ref::get<std::locale>() const -> std::locale;
template auto thousands_sep_impl(locale_ref) -> thousands_sep_result<char>;
template auto decimal_point_impl(locale_ref) -> char;

}  // namespace detail
FMT_END_NAMESPACE
