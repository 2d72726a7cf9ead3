#pragma once
// Objects that plugins keep for the page (a fetch in progress, its response body, a file
// watch), referred to by a numeric handle ("rid") and released with plugin:resources|close.
// Thread-safe; the table lives as long as the process.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace velquor::plugins::resources {

class Resource {
 public:
  virtual ~Resource() = default;
  // Called once when the page closes the handle (or the owner drops it).
  virtual void close() {}
};

using Rid = std::uint64_t;

class ResourceTable {
 public:
  Rid add(std::shared_ptr<Resource> resource);
  std::shared_ptr<Resource> get(Rid rid) const;
  template <typename T>
  std::shared_ptr<T> get_as(Rid rid) const {
    return std::dynamic_pointer_cast<T>(get(rid));
  }
  // Removes the handle and closes its object; false when there was none.
  bool close(Rid rid);
  // Removes the handle without closing its object.
  std::shared_ptr<Resource> take(Rid rid);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  Rid next_ = 1;
  std::map<Rid, std::shared_ptr<Resource>> items_;
};

// The process-wide table.
ResourceTable& table();

}  // namespace velquor::plugins::resources
