#ifndef MIREVAL_PROTOCOL_RPC_ENCODING_RECORD_TRAITS_H_
#define MIREVAL_PROTOCOL_RPC_ENCODING_RECORD_TRAITS_H_

// How a record is described to the value encoding: one specialisation of
// RecordTraits per record, giving the name under which it travels and its
// travelling fields, in travel order, as (name, pointer to member) pairs:
//
//   template <>
//   struct RecordTraits<ResourceType> {
//     static constexpr std::string_view kName = "ResourceType";
//     static constexpr auto kFields = std::make_tuple(
//         Field("Name", &ResourceType::Name), Field("Importable", &ResourceType::Importable));
//   };
//
// The C++ member type decides the wire kind (see type_info.h). A record whose
// C++ type has members that never travel while none travels at all sets
// `static constexpr bool kHasHiddenFields = true;` so that encoding it fails,
// as the host would refuse such a type.

#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace mireval::rpc {

template <typename R, typename M>
struct FieldDesc {
  std::string_view name;
  M R::*member;
};

template <typename R, typename M>
constexpr FieldDesc<R, M> Field(std::string_view name, M R::*member) {
  return FieldDesc<R, M>{name, member};
}

// Specialised once per record (no primary definition).
template <typename R>
struct RecordTraits;

template <typename T>
concept DescribedRecord = requires {
  { RecordTraits<T>::kName } -> std::convertible_to<std::string_view>;
  RecordTraits<T>::kFields;
};

template <typename R>
constexpr size_t FieldCount() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(RecordTraits<R>::kFields)>>;
}

template <typename R>
constexpr bool HasHiddenFields() {
  if constexpr (requires { RecordTraits<R>::kHasHiddenFields; }) {
    return RecordTraits<R>::kHasHiddenFields;
  } else {
    return false;
  }
}

// Calls fn(std::integral_constant<size_t, I>, field descriptor) for every
// travelling field of R, in order.
template <typename R, typename Fn>
constexpr void ForEachField(Fn&& fn) {
  [&]<size_t... I>(std::index_sequence<I...>) {
    (fn(std::integral_constant<size_t, I>{}, std::get<I>(RecordTraits<R>::kFields)), ...);
  }
  (std::make_index_sequence<FieldCount<R>()>{});
}

}  // namespace mireval::rpc

#endif  // MIREVAL_PROTOCOL_RPC_ENCODING_RECORD_TRAITS_H_
