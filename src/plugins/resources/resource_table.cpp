/*
 * Hands out numeric handles for shared objects, with one mutex guarding both the map and the
 * counter. Closing is built on taking, so an object leaves the table before it is closed.
 */
#include "plugins/resources/resource_table.hpp"

namespace velquor::plugins::resources {

Rid ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mutex_);
  // Numbers count up and are not reused: after 1 and 2 are closed the next is 3, so a stale handle
  // cannot reach a newer object.
  const Rid rid = next_++;
  items_.emplace(rid, std::move(resource));
  return rid;
}

std::shared_ptr<Resource> ResourceTable::get(Rid rid) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find(rid);
  return it == items_.end() ? nullptr : it->second;
}

std::shared_ptr<Resource> ResourceTable::take(Rid rid) {
  std::lock_guard lock(mutex_);
  auto it = items_.find(rid);
  if (it == items_.end()) return nullptr;
  auto out = std::move(it->second);
  items_.erase(it);
  return out;
}

bool ResourceTable::close(Rid rid) {
  // take() has released the lock by now, so the object's close() may use the table without a
  // deadlock. Of two simultaneous closes only one gets the object.
  auto resource = take(rid);
  if (!resource) return false;
  resource->close();
  return true;
}

std::size_t ResourceTable::size() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

ResourceTable& table() {
  static ResourceTable instance;
  return instance;
}

}  // namespace velquor::plugins::resources
