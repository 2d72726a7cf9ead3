/*
 * Plays the location service's manager and a single client object, with the outcome of Start fixed
 * at construction. The handlers run on the service's thread and write method calls and property
 * writes into one list, in order of arrival. Tests read a copy of that list under the same mutex.
 */
#include "support/fake_geoclue.hpp"

#include <gio/gio.h>

namespace velquor::testing {
namespace {

constexpr const char* kXml = R"XML(
<node>
  <interface name="org.freedesktop.GeoClue2.Manager">
    <method name="GetClient"><arg type="o" direction="out"/></method>
    <method name="DeleteClient"><arg type="o" direction="in"/></method>
    <property name="AvailableAccuracyLevel" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.GeoClue2.Client">
    <method name="Start"/>
    <method name="Stop"/>
    <property name="DesktopId" type="s" access="readwrite"/>
    <property name="RequestedAccuracyLevel" type="u" access="readwrite"/>
  </interface>
</node>)XML";

// Used both in GetClient's answer and in registering the client object; the two must agree or the
// caller would be sent to a path where nothing answers.
constexpr const char* kClientPath = "/org/freedesktop/GeoClue2/Client/1";

void geoclue_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                  GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<FakeGeoClue*>(data);
  const std::string name = method;
  // Recorded before the answer is chosen, so a refused Start is listed as well.
  self->record(name);
  if (name == "GetClient") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kClientPath));
  } else if (name == "Start" && !self->allow()) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                               "the agent refused");
  } else {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

// Reads are not recorded and do not reflect earlier writes: the values are fixed. Apart from
// DesktopId, the declared properties have type "u", hence the one uint32 answer for the rest.
GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                       gpointer) {
  const std::string name = property;
  if (name == "DesktopId") return g_variant_new_string("");
  return g_variant_new_uint32(8);
}

gboolean set_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                      GVariant* value, GError**, gpointer data) {
  auto* self = static_cast<FakeGeoClue*>(data);
  // The writable properties are one string and one "u", so two branches cover them. Writing "demo"
  // to DesktopId is recorded as "DesktopId=demo".
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
    self->record(std::string(property) + "=" + g_variant_get_string(value, nullptr));
  else
    self->record(std::string(property) + "=" + std::to_string(g_variant_get_uint32(value)));
  // TRUE tells GDBus that the write succeeded, though the value lives on only in the recorded
  // text.
  return TRUE;
}

const GDBusInterfaceVTable kGeoclueVTable = {geoclue_call, get_property, set_property, {}};

}  // namespace

// `allow_` is set before the service thread starts and does not change afterwards, so the handlers
// read it without the lock.
FakeGeoClue::FakeGeoClue(bool allow) : allow_(allow) {
  // The numbers follow the order of the interfaces in kXml: 0 is the Manager, 1 the Client.
  service_ = std::make_unique<FakeDbusService>(
      kXml, "org.freedesktop.GeoClue2",
      std::vector<FakeDbusService::Object>{{"/org/freedesktop/GeoClue2/Manager", 0}, {kClientPath, 1}}, &kGeoclueVTable,
      this);
}

FakeGeoClue::~FakeGeoClue() = default;

bool FakeGeoClue::name_owned() const { return service_->name_owned(); }

std::vector<std::string> FakeGeoClue::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeGeoClue::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

}  // namespace velquor::testing
