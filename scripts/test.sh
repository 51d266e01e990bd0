#!/usr/bin/env bash
# Sets up and runs the tests: installs the packages, configures the sanitized build
# (AddressSanitizer + UndefinedBehaviorSanitizer, warnings as errors) in build-test/,
# builds with all cores and runs ctest.  A full run (no arguments) then builds the
# threaded tests with ThreadSanitizer in build-tsan/ and runs them.  Extra arguments
# are passed to the first ctest (e.g. -L unit) and skip the ThreadSanitizer run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

JOBS=$(nproc)
# -O1 with line tables only: the sanitizers' own recommendation, and about half the
# compile time of -O2 -g, which keeps CI short on two cores; stack traces keep their
# file and line.
OPT=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
     "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
BUILD=${QOR_TEST_BUILD_DIR:-build-test}
cmake -S . -B "$BUILD" -G Ninja "${OPT[@]}" -DQOR_SANITIZE=ON -DQOR_WERROR=ON -DQOR_CHECKS_O0=ON >/dev/null
cmake --build "$BUILD" -j "$JOBS"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
(cd "$BUILD" && ctest --output-on-failure -j "$JOBS" --timeout 900 "$@")
[ $# -eq 0 ] || exit 0

# The tests whose code runs on several threads: queues, logging, the socket layer and
# host selection, the TLS transport, the read pipeline and its dispatch, the
# configuration readers, the counter store, the engine-GUI queues and the client log,
# the local window events, the desktop state's keep-alive and shutdown, key and pointer
# input, the GUI's signal pump and the window API's engine-thread entries (their tests run
# GTK on the rig's Xvfb; the file chooser's suite stays out).  Only their programs are built.
# The composite split's suites run their shares on the work team of the calling thread
# (no OpenMP team is started), so they and the work team's own suite are in.  The
# selection store read by the GUI while the engine replaces it is in.  The clipboard hand-over
# suite stays out: GLib's idle dispatch, uninstrumented, reads as a race now and then.
# So does the main window's session-event suite (SessionEventsTest): its boxes start GLib's
# worker pool, whose uninstrumented allocator and string copies read as races with the GUI
# thread's frees; no report of its run named the engine thread or our data.
# The smart-card devices, whose worker threads read and write beside the engine thread,
# are in, and so are the writer thread that unpacks a folder download and the transfer
# conversation that runs it.
THREADED='^(MtQueue|StreamWriterThread|Conversation|Clock|LogTest|LogOom|Debug|DebugPrint|Dumpbin|TraceMask|Sio[A-Za-z]*|SelectHost[A-Za-z]*|TlsTransport[A-Za-z]*|Pipeline[A-Za-z]*|FakeServer|Pio|Dispatch|PlovaBatch|XConfig|PerfStore|NotifyTask|EnvironmentPrompt|ClientLog|LocalEvents|PumpTest|DownloadTest|WindowThreads|InputCalls|ControlAltDeleteThreads|KeepAlive|ShutdownCycles|EngineStart|EngineDisplaySeams|EngineVariantRows|EngineGuiRows|HostPrepareScripted|HostPrepareReal|Negotiation|HandlerTable|Families/CoreDrawingReal|Scenarios/RenderTwinReal|VisualMatchReal|InputDescriptionReal|QorcProgram|MainWndSigterm|FsToolbarAbortTest|SessionFlagThreads|CursorThreads|ImageTransferReal|ImageAhead|SelectionThreads|SelectionBridgeSession|KpzComposite|KpzCompositeWorker|WorkTeam|SmartCard|SmartCardRelay)\.'
TSAN_BUILD=${QOR_TSAN_BUILD_DIR:-build-tsan}
# Only the test sources that define these suites are built (QOR_TEST_SUITES), into the
# programs of their folders (target qor_test_programs), and qorc, which QorcProgram starts.
cmake -S . -B "$TSAN_BUILD" -G Ninja "${OPT[@]}" -DQOR_TSAN=ON -DQOR_WERROR=ON -DQOR_CHECKS_O0=ON \
  -DQOR_BENCH=OFF "-DQOR_TEST_SUITES=$THREADED" >/dev/null
cmake --build "$TSAN_BUILD" -j "$JOBS" --target qor_test_programs qorc
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/support/gtk/tsan.supp}
(cd "$TSAN_BUILD" && ctest --output-on-failure -j "$JOBS" --timeout 900 -R "$THREADED")
