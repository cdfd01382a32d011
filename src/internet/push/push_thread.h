// Marks the push side's own threads of the internet client.
#pragma once

namespace ozm {
namespace tevn {

// True on the push side's own threads (decoder workers, the distribution
// thread, the reconnect thread, the timers): they call the application, and
// a Release must not join them from inside such a call.
inline bool& OnPushThread() {
  static thread_local bool on_push_thread = false;
  return on_push_thread;
}

}  // namespace tevn
}  // namespace ozm
