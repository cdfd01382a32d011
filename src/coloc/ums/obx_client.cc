#include "ozm/ums/obx_client.h"

#include <new>

#include "coloc/ums/obx_client_impl.h"

namespace ozm::ums {

OBXClient::OBXClient() = default;

OBXClient::~OBXClient() {
  try {
    delete impl_;
  } catch (...) {
    // Nothing may leave a destructor of the interface.
  }
  impl_ = nullptr;
}

bool OBXClient::Start(const Config& config, const OBXAuthInfo& auth_info, OBXClientSpi* spi) {
  try {
    delete impl_;
    impl_ = nullptr;
    impl_ = new (std::nothrow) OBXClientImpl();
    if (impl_ == nullptr) return false;
    return impl_->Start(spi, config, auth_info);
  } catch (...) {
    return false;
  }
}

bool OBXClient::Stop() {
  try {
    if (impl_ != nullptr) impl_->Stop();
  } catch (...) {
    // Stop reports through the spi; a failure there changes nothing here.
  }
  return true;
}

}  // namespace ozm::ums
