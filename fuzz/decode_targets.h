#ifndef MIREVAL_FUZZ_DECODE_TARGETS_H_
#define MIREVAL_FUZZ_DECODE_TARGETS_H_

// The types decode_fuzz decodes, in the order its inputs choose them: the
// first input byte picks the first target, and each later message the
// target seven places further on (modulo kDecodeTargetCount).

#include <cstdint>

namespace mireval::fuzz {

enum DecodeTarget : uint8_t {
  kRequest,              // rpc::Request, the header of every call
  kDiffArgs,             // rpc::ResourceProviderDiffArgs
  kApplyArgs,            // rpc::ResourceProviderApplyArgs
  kInputArgs,            // rpc::ResourceProviderInputArgs
  kResourceConfig,       // framework::ResourceConfig
  kArbitraryValue,       // framework::Value
  kImportStateResponse,  // rpc::ResourceProviderImportStateResponse
  kInputResponse,        // rpc::UIInputInputResponse
  kResourceTypes,        // std::vector<framework::ResourceType>
  kStreamId,             // uint32_t, a broker stream id
  kReadDataApplyArgs,    // rpc::ResourceProviderReadDataApplyArgs
  kSkipped,              // any message, skipped
  kDecodeTargetCount,
};

// The target of message `index` (from 0) of an input whose first byte is
// `selector`.
inline DecodeTarget TargetAt(uint8_t selector, int index) {
  return static_cast<DecodeTarget>(static_cast<uint8_t>(selector + index * 7) % kDecodeTargetCount);
}

}  // namespace mireval::fuzz

#endif  // MIREVAL_FUZZ_DECODE_TARGETS_H_
