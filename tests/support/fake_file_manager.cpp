/*
 * Answers the file manager interface on the session bus and keeps the URI list of each ShowItems
 * call. Calls arrive on the service's thread and pass through record(), while tests read copies
 * through shown(); one mutex guards the list between them.
 */
#include "support/fake_file_manager.hpp"

#include <gio/gio.h>

namespace velquor::testing {
namespace {

constexpr const char* kXml = R"XML(
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)XML";

// ShowFolders gets the same empty reply as ShowItems but leaves no record.
void file_manager_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  if (std::string(method) == "ShowItems") {
    GVariantIter* iter = nullptr;
    const gchar* startup = nullptr;
    // The "&s" strings point into `params` and must not be freed, while the iterator is allocated
    // and must be. The URIs are copied because they outlive the call.
    g_variant_get(params, "(as&s)", &iter, &startup);
    std::vector<std::string> uris;
    const gchar* uri = nullptr;
    while (g_variant_iter_next(iter, "&s", &uri)) uris.emplace_back(uri);
    g_variant_iter_free(iter);
    // Recorded before the reply, so a caller that has its answer already finds the items in
    // shown().
    static_cast<FakeFileManager*>(data)->record(std::move(uris));
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable kFileManagerVTable = {file_manager_call, nullptr, nullptr, {}};

}  // namespace

FakeFileManager::FakeFileManager() {
  service_ = std::make_unique<FakeDbusService>(
      kXml, "org.freedesktop.FileManager1", std::vector<FakeDbusService::Object>{{"/org/freedesktop/FileManager1", 0}},
      &kFileManagerVTable, this);
}

FakeFileManager::~FakeFileManager() = default;

bool FakeFileManager::name_owned() const { return service_->name_owned(); }

std::vector<std::vector<std::string>> FakeFileManager::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

void FakeFileManager::record(std::vector<std::string> uris) {
  std::lock_guard lock(mutex_);
  shown_.push_back(std::move(uris));
}

}  // namespace velquor::testing
