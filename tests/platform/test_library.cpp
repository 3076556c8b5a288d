// A shared library of the tests' own, so that the tests of run-time loading
// have one wherever the project builds (Windows links libcrypto and libcurl
// in, leaving no such library to borrow).
extern "C" int tarvolen_test_library_answer() { return 42; }
