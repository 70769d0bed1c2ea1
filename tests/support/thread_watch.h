#pragma once
// Which tests start a second thread, in the test process or in a program it
// runs. Only a walk starts one (its workers), and every test that starts
// one must carry the CTest label `walks`, so that the ThreadSanitizer build
// runs it: a test that starts a thread without that label fails.
//
// A test's labels come from its source file (see "Test labels" in
// CMakeLists.txt) and reach the test through MIRVO_TEST_LABELS, which CTest
// sets; a test run by hand, outside CTest, is not checked.
//
// The watch is linked into the test programs of builds without sanitizers
// (their runtimes have their own thread hooks); the whole suite runs there.

namespace mirvo::test {

// Environment variable naming the path that thread_probe.so, preloaded into
// the programs a test runs, creates when one of them starts a thread.
inline constexpr const char* kThreadProbeVariable = "MIRVO_THREAD_PROBE";

}  // namespace mirvo::test
