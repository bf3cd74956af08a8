#ifndef MIREVAL_FUZZ_SAME_VALUE_H_
#define MIREVAL_FUZZ_SAME_VALUE_H_

// Deep comparison of anything the value encoding carries: numbers, texts,
// arbitrary values, lists, maps, optional maps, references and described
// records (field by field, through their wire descriptions). Unlike
// operator==, a NaN is the same as a NaN, so a value compares the same as
// itself whatever it holds.

#include <cmath>
#include <complex>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include "framework/value.h"
#include "protocol/rpc/encoding/record_traits.h"

namespace mireval::fuzz {

template <typename T>
struct IsVectorOf : std::false_type {};
template <typename E>
struct IsVectorOf<std::vector<E>> : std::true_type {};

template <typename T>
struct IsMapOf : std::false_type {};
template <typename K, typename V>
struct IsMapOf<std::map<K, V>> : std::true_type {};

template <typename T>
struct IsOptionalOf : std::false_type {};
template <typename E>
struct IsOptionalOf<std::optional<E>> : std::true_type {};

template <typename T>
struct IsPointerOf : std::false_type {};
template <typename E>
struct IsPointerOf<std::unique_ptr<E>> : std::true_type {};
template <typename E>
struct IsPointerOf<std::shared_ptr<E>> : std::true_type {};

template <typename T>
struct IsComplexOf : std::false_type {};
template <typename E>
struct IsComplexOf<std::complex<E>> : std::true_type {};

template <typename T>
struct IsVariantOf : std::false_type {};
template <typename... E>
struct IsVariantOf<std::variant<E...>> : std::true_type {};

// True when `a` and `b` hold the same contents (see the file comment).
template <typename T>
bool SameValue(const T& a, const T& b) {
  if constexpr (std::is_floating_point_v<T>) {
    return a == b || (std::isnan(a) && std::isnan(b));
  } else if constexpr (IsComplexOf<T>::value) {
    return SameValue(a.real(), b.real()) && SameValue(a.imag(), b.imag());
  } else if constexpr (std::is_same_v<T, framework::Value>) {
    return a.kind() == b.kind() && SameValue(a.storage(), b.storage());
  } else if constexpr (IsVariantOf<T>::value) {
    if (a.index() != b.index()) return false;
    return std::visit(
        [&b](const auto& x) { return SameValue(x, std::get<std::decay_t<decltype(x)>>(b)); }, a);
  } else if constexpr (rpc::DescribedRecord<T>) {
    bool same = true;
    rpc::ForEachField<T>([&](auto, const auto& field) {
      same = same && SameValue(a.*(field.member), b.*(field.member));
    });
    return same;
  } else if constexpr (IsPointerOf<T>::value || IsOptionalOf<T>::value) {
    if (!a || !b) return !a && !b;
    return SameValue(*a, *b);
  } else if constexpr (IsVectorOf<T>::value) {
    if (a.size() != b.size()) return false;
    using Element = typename T::value_type;  // read through the proxy of vector<bool>
    for (size_t i = 0; i < a.size(); ++i) {
      if (!SameValue(static_cast<const Element&>(a[i]), static_cast<const Element&>(b[i]))) {
        return false;
      }
    }
    return true;
  } else if constexpr (IsMapOf<T>::value) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
      if (!(i->first == j->first) || !SameValue(i->second, j->second)) return false;
    }
    return true;
  } else {
    return a == b;  // integers, bool, texts, the empty alternative
  }
}

}  // namespace mireval::fuzz

#endif  // MIREVAL_FUZZ_SAME_VALUE_H_
