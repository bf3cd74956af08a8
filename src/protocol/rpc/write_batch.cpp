#include "protocol/rpc/write_batch.h"

namespace mireval::rpc {

Status WriteBatch::Write(const uint8_t* data, size_t size) {
  if (size < kDirectWrite) {
    gathered_.insert(gathered_.end(), data, data + size);
    return Status::Ok();
  }
  // Copying a large write would cost more than the extra write saves.
  Status s = Flush();
  if (!s.ok()) return s;
  return stream_->Write(data, size);
}

Status WriteBatch::Flush() {
  if (gathered_.empty()) return Status::Ok();
  Status s = stream_->Write(gathered_.data(), gathered_.size());
  gathered_.clear();  // keeps the capacity, so steady traffic allocates nothing
  return s;
}

}  // namespace mireval::rpc
