// The query module's connection record: the module Session shared with the
// replay client, under the query module's name. Its status is numbered as
// SocketStatus.
#pragma once

#include "modules/common/session.h"

namespace ozm::modules::query {

using Session = ::ozm::modules::Session;
using SessionSnapshot = ::ozm::modules::SessionSnapshot;

}  // namespace ozm::modules::query
