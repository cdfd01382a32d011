// Stops the library's clients when the process exits without their Release:
// the application returns from main or calls exit() while the clients'
// threads still run. Those threads use static objects of the library and of
// the libraries below it (log formatting, OpenSSL, error categories); left
// running, they would reach them after their destructors.
//
// Each client's Init registers its stop function. The stops run once, in one
// exit handler, in the order of their first registration: the facade, which
// registers before it starts the client below it, stops first, and the
// clients below then find themselves stopped already. The handler is given to
// std::atexit again with each newly registered function, so it runs before
// the destructors of every static object constructed before the last client
// registered. A client therefore builds, before it registers, the static
// objects of other libraries that its threads use; the library's own static
// objects that its threads may first build later are never destroyed.
//
// Threads: StopAtExit from any thread; the stops run on the thread that
// exits. A stop registered in a process that has since forked does not run
// in the child, which has none of the parent's threads.
#pragma once

namespace ozm::common {

// `stop` must return at once when its client is not running, and otherwise do
// what the client's Release does. Registering the same function again only
// notes the current process as the one whose exit runs it.
void StopAtExit(void (*stop)());

// True once the stops have begun to run. From then on the application's
// callback objects may be gone (locals of main, objects deleted before
// exit()), so the library calls none of them any more: every point that
// delivers to the application looks here first and drops the delivery
// (giving back what it would have handed over). Log lines still reach the
// library's own log file. A delivery that looked before the stops began may
// still finish on its thread.
bool ExitStarted();

}  // namespace ozm::common
