// InstanceDiff's operations. Each public member takes the diff's lock once;
// the *Locked forms are for use while it is held (the lock is not reentrant).

#include "framework/records.h"

namespace mireval::framework {
namespace {

using Lock = MutexLock;

std::string BoolText(bool b) { return b ? "true" : "false"; }

// Gives each entry its own object, so a change made through the copy cannot reach the source. Null
// entries stay null and keep their key.
AttrDiffMap DeepCopyAttributes(const AttrDiffMap& attrs) {
  AttrDiffMap out;
  for (const auto& [key, attr] : attrs) {
    out[key] = attr ? std::make_shared<ResourceAttrDiff>(*attr) : nullptr;
  }
  return out;
}

// Compares entries by value, not by pointer. An absent map and an empty one differ here, although
// EmptyLocked treats them alike.
bool AttrsEqual(const std::optional<AttrDiffMap>& a, const std::optional<AttrDiffMap>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  if (a->size() != b->size()) return false;
  // The sizes match by now, so one end test serves both iterators. The paired walk relies on both
  // maps yielding their keys in the same order.
  for (auto ia = a->begin(), ib = b->begin(); ia != a->end(); ++ia, ++ib) {
    if (ia->first != ib->first) return false;
    if ((ia->second == nullptr) != (ib->second == nullptr)) return false;
    if (ia->second && !(*ia->second == *ib->second)) return false;
  }
  return true;
}

// Why the later entry for `key` disagrees with the earlier one; empty when
// they agree. An earlier New text left to be computed or removed may differ.
std::string EntryMismatch(const std::string& key, const ResourceAttrDiff& oldd,
                          const ResourceAttrDiff& newd) {
  if (oldd.NewRemoved != newd.NewRemoved) {
    return "diff " + key + ": NewRemoved; old: " + BoolText(oldd.NewRemoved) +
           ", new: " + BoolText(newd.NewRemoved);
  }
  if (oldd.RequiresNew != newd.RequiresNew) {
    return "diff " + key + ": RequiresNew; old: " + BoolText(oldd.RequiresNew) +
           ", new: " + BoolText(newd.RequiresNew);
  }
  if (!oldd.NewComputed && !oldd.NewRemoved && oldd.New != newd.New) {
    return "diff " + key + ": New; old: " + oldd.New + ", new: " + newd.New;
  }
  return "";
}

}  // namespace

bool InstanceDiff::EmptyLocked() const {
  // Any key makes the diff non-empty, even one whose entry is null or changes nothing.
  return !Destroy && !DestroyTainted && !DestroyDeposed && (!Attributes || Attributes->empty());
}

bool InstanceDiff::RequiresNewLocked() const {
  // The tainted flag forces a replacement whatever the attributes say; Destroy alone does not.
  if (DestroyTainted) return true;
  if (!Attributes) return false;
  for (const auto& [key, attr] : *Attributes) {
    if (attr && attr->RequiresNew) return true;
  }
  return false;
}

bool InstanceDiff::Empty() const {
  Lock lock(mu_.get());
  return EmptyLocked();
}

bool InstanceDiff::RequiresNew() const {
  Lock lock(mu_.get());
  return RequiresNewLocked();
}

// Must be called without the lock, since Empty and the getters each take it. The order of the
// tests decides the result: Destroy plus an attribute that requires a new instance gives
// kDestroyCreate, Destroy alone gives kDestroy, and such an attribute with no destroy flag gives
// kCreate. DestroyTainted alone gives kDestroyCreate, because it also satisfies RequiresNew.
DiffChangeType InstanceDiff::ChangeType() const {
  if (Empty()) return DiffChangeType::kNone;
  bool requires_new = RequiresNew();
  if (requires_new && (GetDestroy() || GetDestroyTainted())) {
    return DiffChangeType::kDestroyCreate;
  }
  if (GetDestroy() || GetDestroyDeposed()) return DiffChangeType::kDestroy;
  if (requires_new) return DiffChangeType::kCreate;
  return DiffChangeType::kUpdate;
}

bool InstanceDiff::GetDestroy() const {
  Lock lock(mu_.get());
  return Destroy;
}

void InstanceDiff::SetDestroy(bool b) {
  Lock lock(mu_.get());
  Destroy = b;
}

bool InstanceDiff::GetDestroyDeposed() const {
  Lock lock(mu_.get());
  return DestroyDeposed;
}

void InstanceDiff::SetDestroyDeposed(bool b) {
  Lock lock(mu_.get());
  DestroyDeposed = b;
}

bool InstanceDiff::GetDestroyTainted() const {
  Lock lock(mu_.get());
  return DestroyTainted;
}

void InstanceDiff::SetTainted(bool b) {
  Lock lock(mu_.get());
  DestroyTainted = b;
}

std::shared_ptr<ResourceAttrDiff> InstanceDiff::GetAttribute(const std::string& key) const {
  Lock lock(mu_.get());
  if (!Attributes) return nullptr;
  auto it = Attributes->find(key);
  // Null means either that the key is missing or that its entry is null. Otherwise the caller
  // shares the entry with the diff.
  return it == Attributes->end() ? nullptr : it->second;
}

void InstanceDiff::SetAttribute(const std::string& key, std::shared_ptr<ResourceAttrDiff> attr) {
  Lock lock(mu_.get());
  if (!Attributes) Attributes.emplace();
  (*Attributes)[key] = std::move(attr);
}

void InstanceDiff::DelAttribute(const std::string& key) {
  Lock lock(mu_.get());
  // Erasing the last key leaves an empty map, not an absent one, and Equal tells the two apart.
  if (Attributes) Attributes->erase(key);
}

size_t InstanceDiff::GetAttributesLen() const {
  Lock lock(mu_.get());
  return Attributes ? Attributes->size() : 0;
}

// Copies the map but shares its entries; DeepCopy is the form that separates them.
AttrDiffMap InstanceDiff::CopyAttributes() const {
  Lock lock(mu_.get());
  return Attributes ? *Attributes : AttrDiffMap();
}

std::unique_ptr<InstanceDiff> InstanceDiff::DeepCopy() const {
  Lock lock(mu_.get());
  auto copy = std::make_unique<InstanceDiff>(*this);
  // Copying a map of shared pointers copies only the pointers, so the entries are cloned in a
  // second step.
  if (copy->Attributes) copy->Attributes = DeepCopyAttributes(*copy->Attributes);
  return copy;
}

Result<std::unique_ptr<InstanceDiff>> InstanceDiff::Copy() const { return DeepCopy(); }

bool InstanceDiff::Equal(const InstanceDiff* other) const {
  if (other == nullptr) return false;
  // Has to come before the locking, which would otherwise take the same mutex twice.
  if (other == this) return true;
  // Taking both mutexes in one scoped_lock avoids a deadlock when two threads compare the same
  // pair in opposite directions.
  std::scoped_lock lock(*mu_.get(), *other->mu_.get());
  return Destroy == other->Destroy && DestroyDeposed == other->DestroyDeposed &&
         DestroyTainted == other->DestroyTainted && Meta == other->Meta &&
         AttrsEqual(Attributes, other->Attributes);
}

// Compares the diff planned earlier (this) with one planned again later.
// Attributes the earlier diff left to be computed may take any value, and a
// replacement may add or drop attributes that the earlier diff removed.
std::pair<bool, std::string> InstanceDiff::Same(const InstanceDiff* other) const {
  if (other == nullptr) return {false, "diff: the other diff is absent"};
  if (other == this) return {true, ""};
  std::unique_ptr<InstanceDiff> a = DeepCopy();
  std::unique_ptr<InstanceDiff> b = other->DeepCopy();
  if (a->Destroy != b->Destroy) {
    return {false,
            "diff: Destroy; old: " + BoolText(a->Destroy) + ", new: " + BoolText(b->Destroy)};
  }
  if (a->RequiresNewLocked() != b->RequiresNewLocked()) {
    return {false, "diff RequiresNew; old: " + BoolText(a->RequiresNewLocked()) +
                       ", new: " + BoolText(b->RequiresNewLocked())};
  }
  AttrDiffMap old_attrs = a->Attributes.value_or(AttrDiffMap());
  AttrDiffMap new_attrs = b->Attributes.value_or(AttrDiffMap());
  for (const auto& [key, oldd] : old_attrs) {
    auto it = new_attrs.find(key);
    const ResourceAttrDiff* newd = it == new_attrs.end() ? nullptr : it->second.get();
    if (newd == nullptr) {
      if (oldd && (oldd->NewRemoved || oldd->NewComputed)) continue;
      return {false, "attribute mismatch: " + key};
    }
    if (oldd == nullptr) return {false, "attribute mismatch: " + key};
    if (std::string why = EntryMismatch(key, *oldd, *newd); !why.empty()) return {false, why};
    new_attrs.erase(it);
  }
  for (const auto& [key, newd] : new_attrs) {
    // A replacement may plan attributes anew; otherwise an extra entry is a
    // disagreement unless it changes nothing.
    if (a->RequiresNewLocked()) continue;
    if (newd && newd->Empty()) continue;
    return {false, "extra attributes: " + key};
  }
  return {true, ""};
}

bool DiffEmpty(const InstanceDiff* diff) { return diff == nullptr || diff->Empty(); }

bool DiffRequiresNew(const InstanceDiff* diff) { return diff != nullptr && diff->RequiresNew(); }

bool DiffsEqual(const InstanceDiff* a, const InstanceDiff* b) {
  // Two absent diffs are equal; an absent one never equals a present one, not even an empty one.
  if (a == nullptr || b == nullptr) return a == b;
  return a->Equal(b);
}

std::pair<bool, std::string> DiffsSame(const InstanceDiff* a, const InstanceDiff* b) {
  if (a == nullptr && b == nullptr) return {true, ""};
  // Only the earlier diff needs a check here, because Same reports an absent later one itself.
  if (a == nullptr) return {false, "diff: the earlier diff is absent"};
  return a->Same(b);
}

}  // namespace mireval::framework
