// Against the real, unlocked gnome-keyring on the private session bus.
#include "platform/secrets/secrets.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/secrets/secret_schema.hpp"
#include "support/temp_dir.hpp"

namespace velquor::platform::secrets {
namespace {

// Checks read_secret, write_secret and delete_secret from two sides: through their own results,
// and by reading the stored items with libsecret directly, which reveals duplicates, labels and
// attributes. The first fixture deletes the entries its cases share before each one. The second
// points libsecret at another bus name through an environment variable and must drop the
// connection each time, because libsecret keeps one for the whole process. Time limits are
// likewise saved and put back.
constexpr const char* kService = "cn.velquor.secret";

// Plain copies, so a result stays usable after the libsecret objects it came from are released. An
// attribute the item lacks is held as a marker text, which keeps it distinct from an empty value.
struct StoredItem {
  std::string label;
  std::string path;
  std::string schema_attribute;
  std::string service_attribute;
  std::string key_attribute;
};

// What the Secret Service holds for a service and key, read with libsecret directly.
std::vector<StoredItem> stored_items(const char* service, const char* key) {
  GError* error = nullptr;
  SecretService* secret_service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  EXPECT_NE(secret_service, nullptr) << (error ? error->message : "");
  // ASSERT cannot be used in a function that returns a value, so the failure is recorded by EXPECT
  // and this return keeps the null service from being used.
  if (secret_service == nullptr) return {};
  GHashTable* attributes = secret_attributes_build(secret_schema(), "service", service, "key", key, nullptr);
  // Without SECRET_SEARCH_ALL libsecret returns one match at most, and the checks for exactly one
  // item could not notice a duplicate.
  GList* items =
      secret_service_search_sync(secret_service, secret_schema(), attributes, SECRET_SEARCH_ALL, nullptr, &error);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  std::vector<StoredItem> out;
  for (GList* it = items; it != nullptr; it = it->next) {
    SecretItem* item = SECRET_ITEM(it->data);
    StoredItem stored;
    gchar* label = secret_item_get_label(item);
    stored.label = label;
    g_free(label);
    stored.path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
    GHashTable* held = secret_item_get_attributes(item);
    auto text = [&](const char* name) {
      const auto* value = static_cast<const char*>(g_hash_table_lookup(held, name));
      return std::string(value ? value : "<absent>");
    };
    stored.schema_attribute = text("xdg:schema");
    stored.service_attribute = text("service");
    stored.key_attribute = text("key");
    g_hash_table_unref(held);
    out.push_back(stored);
  }
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(attributes);
  g_object_unref(secret_service);
  return out;
}

// Resolves the default alias to the real object path of its collection, which is what item paths
// begin with. An empty result means no collection was found, and the failure has then been
// recorded already.
std::string default_collection_path() {
  GError* error = nullptr;
  SecretService* secret_service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  SecretCollection* collection = secret_collection_for_alias_sync(secret_service, SECRET_COLLECTION_DEFAULT,
                                                                  SECRET_COLLECTION_NONE, nullptr, &error);
  EXPECT_NE(collection, nullptr) << (error ? error->message : "");
  std::string path = collection ? g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection)) : "";
  if (collection) g_object_unref(collection);
  g_object_unref(secret_service);
  return path;
}

// Stores raw bytes under our schema, bypassing write_secret.
void store_raw(const char* key, std::string_view bytes) {
  GError* error = nullptr;
  // The explicit length lets NUL and invalid UTF-8 bytes through. An empty view may carry a null
  // pointer, hence the literal.
  SecretValue* value = secret_value_new(bytes.empty() ? "" : bytes.data(), static_cast<gssize>(bytes.size()),
                                        "application/octet-stream");
  // Uses the same schema and attributes as the entries under test, so read_secret finds the item.
  // Storing again under the same attributes replaces it, so a test can call this twice for one
  // key.
  const gboolean ok = secret_password_store_binary_sync(secret_schema(), SECRET_COLLECTION_DEFAULT, "raw", value,
                                                        nullptr, &error, "service", kService, "key", key, nullptr);
  secret_value_unref(value);
  ASSERT_TRUE(ok) << (error ? error->message : "");
}

std::optional<std::string> read_ok(const char* service, const char* key) {
  auto read = read_secret(service, key);
  EXPECT_TRUE(read.has_value()) << read.error();
  // After an error this yields none as well, so a test expecting none still fails through the
  // EXPECT above.
  return read.value_or(std::nullopt);
}

// Every case starts from a keyring without the entries the cases use.
class Secrets : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* key : {"auth.token", "auth.access_token"}) {
      ASSERT_TRUE(delete_secret(kService, key).has_value());
      ASSERT_TRUE(delete_secret("cn.velquor.other", key).has_value());
    }
  }
};

TEST_F(Secrets, WriteReadReplaceDelete) {
  const char* key = "auth.token";
  EXPECT_EQ(read_ok(kService, key), std::nullopt) << "absent reads as none";
  auto erase_absent = delete_secret(kService, key);
  EXPECT_TRUE(erase_absent.has_value()) << "deleting an absent entry is no error: " << erase_absent.error();

  // The NUL is appended as a one-character string because a literal converted to std::string ends
  // at its first NUL.
  const std::string first = std::string("{\"t\":\"é令牌\"}\n\t") + std::string(1, '\0') + "end";
  ASSERT_TRUE(write_secret(kService, key, first).has_value());
  EXPECT_EQ(read_ok(kService, key), first) << "bytes come back exactly";

  ASSERT_TRUE(write_secret(kService, key, "second").has_value());
  EXPECT_EQ(read_ok(kService, key), "second");
  EXPECT_EQ(stored_items(kService, key).size(), 1u) << "a write replaces, it does not add";

  ASSERT_TRUE(delete_secret(kService, key).has_value());
  EXPECT_EQ(read_ok(kService, key), std::nullopt);
  EXPECT_TRUE(stored_items(kService, key).empty());
  EXPECT_TRUE(delete_secret(kService, key).has_value());
}

TEST_F(Secrets, EntryIsLabelledAndFiledInTheDefaultCollection) {
  ASSERT_TRUE(write_secret(kService, "auth.token", "v").has_value());
  const auto items = stored_items(kService, "auth.token");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].label, "cn.velquor.secret/auth.token");
  EXPECT_EQ(items[0].schema_attribute, "cn.velquor.Secret");
  EXPECT_EQ(items[0].service_attribute, "cn.velquor.secret");
  EXPECT_EQ(items[0].key_attribute, "auth.token");
  const std::string collection = default_collection_path();
  ASSERT_FALSE(collection.empty());
  // Searching backwards from position 0 can match only at the start, so 0 means the path begins
  // with the collection. The added slash keeps a collection ending in login from matching one
  // ending in login2.
  EXPECT_EQ(items[0].path.rfind(collection + "/", 0), 0u) << items[0].path << " not in " << collection;
}

TEST_F(Secrets, EntriesAreKeptApartByServiceAndKey) {
  ASSERT_TRUE(write_secret(kService, "auth.token", "current").has_value());
  ASSERT_TRUE(write_secret(kService, "auth.access_token", "legacy").has_value());
  ASSERT_TRUE(write_secret("cn.velquor.other", "auth.token", "other service").has_value());

  EXPECT_EQ(read_ok(kService, "auth.token"), "current");
  EXPECT_EQ(read_ok(kService, "auth.access_token"), "legacy");
  EXPECT_EQ(read_ok("cn.velquor.other", "auth.token"), "other service");

  // The two entries left behind each share one attribute with this one, the service or the key, so
  // a deletion matching on only one of them would show.
  ASSERT_TRUE(delete_secret(kService, "auth.token").has_value());
  EXPECT_EQ(read_ok(kService, "auth.token"), std::nullopt);
  EXPECT_EQ(read_ok(kService, "auth.access_token"), "legacy");
  EXPECT_EQ(read_ok("cn.velquor.other", "auth.token"), "other service");
}

TEST_F(Secrets, EmptyValueReadsAsNone) {
  ASSERT_TRUE(write_secret(kService, "auth.token", "").has_value());
  EXPECT_EQ(stored_items(kService, "auth.token").size(), 1u) << "the entry itself exists";
  EXPECT_EQ(read_ok(kService, "auth.token"), std::nullopt);

  store_raw("auth.access_token", "");
  EXPECT_EQ(read_ok(kService, "auth.access_token"), std::nullopt);
}

TEST_F(Secrets, InvalidUtf8IsReportedWithoutTheBytes) {
  // The literal is split because a hex escape takes every hex digit that follows, and the e of en
  // is one. The bytes t, o, k fill indexes 0 to 2, so the invalid 0xff is at 3.
  store_raw("auth.token",
            "tok\xff"
            "en");
  auto read = read_secret(kService, "auth.token");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), "Failed to decode secret as UTF-8: invalid utf-8 sequence of 1 bytes from index 3");

  // 0xe4 announces a three-byte character and 0xbb continues it, but the third byte is missing.
  // The index reported is where the character starts, 3, not where the text ends, 5.
  store_raw("auth.token", "cut\xe4\xbb");
  read = read_secret(kService, "auth.token");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), "Failed to decode secret as UTF-8: incomplete utf-8 byte sequence from index 3");
}

TEST_F(Secrets, SizeLimitKeepsTheEarlierValue) {
  // 853 three-byte characters and one ASCII byte: 2,560 bytes, far fewer characters.
  std::string at_limit;
  for (int i = 0; i < 853; ++i) at_limit += "令";
  at_limit += "x";
  ASSERT_EQ(at_limit.size(), kMaxSecretBytes);
  auto stored = write_secret(kService, "auth.token", at_limit);
  ASSERT_TRUE(stored.has_value()) << stored.error();
  EXPECT_EQ(read_ok(kService, "auth.token"), at_limit);

  auto refused = write_secret(kService, "auth.token", at_limit + "y");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Secret is 2561 bytes; Windows Credential Manager supports at most 2560 bytes");
  EXPECT_EQ(read_ok(kService, "auth.token"), at_limit);

  ASSERT_TRUE(delete_secret(kService, "auth.token").has_value());
  refused = write_secret(kService, "auth.token", std::string(10000, 'z'));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(stored_items(kService, "auth.token").empty()) << "nothing is written";
}

TEST_F(Secrets, CallsFromManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it. Each thread has its own key, so
    // a read must return exactly what that thread wrote last.
    threads.emplace_back([t, &failures] {
      const std::string key = "thread." + std::to_string(t);
      for (int round = 0; round < 3; ++round) {
        const std::string value = key + "/" + std::to_string(round);
        if (!write_secret(kService, key, value)) ++failures;
        auto read = read_secret(kService, key);
        if (!read || *read != value) ++failures;
      }
      if (!delete_secret(kService, key)) ++failures;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

// ---- a Secret Service that is missing or does not answer --------------------------------

class OtherSecretService : public ::testing::Test {
 protected:
  void TearDown() override {
    set_time_limits(saved_);
    secret_service_disconnect();  // drop the connection made to the stand-in
  }
  void use_bus_name(const char* name) {
    // The variable has to be set before the disconnect, since libsecret reads it when it makes the
    // next connection.
    env_.emplace("SECRET_SERVICE_BUS_NAME", name);
    secret_service_disconnect();
  }
  // Runs while the fixture is constructed, so the default limits apply before the test body
  // starts, and keeps the returned limits for TearDown.
  TimeLimits saved_ = set_time_limits(TimeLimits{});
  std::optional<testing::ScopedEnv> env_;
};

TEST_F(OtherSecretService, NoServiceOnTheBusFailsAtOnceWithTheBusError) {
  use_bus_name("org.velquor.test.NobodyHere");
  auto read = read_secret(kService, "auth.token");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().rfind("secret_service_get_sync failed: ", 0), 0u) << read.error();
  // The time-out text contains the word within, as the silent case shows, so this separates a
  // prompt bus error from a wait that ran out.
  EXPECT_EQ(read.error().find("within"), std::string::npos) << "the bus answered; no time-out: " << read.error();
  auto write = write_secret(kService, "auth.token", "v");
  ASSERT_FALSE(write.has_value());
  EXPECT_EQ(write.error().rfind("secret_service_get_sync failed: ", 0), 0u) << write.error();
}

// A connection that owns a name and swallows every call made to it.
GDBusMessage* swallow_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  // Replies still pass, which the RequestName call made on this same connection depends on.
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    // A filter owns the message it is given, so dropping it means releasing it and returning null.
    // The caller gets not even an error reply.
    g_object_unref(message);
    return nullptr;
  }
  return message;
}

TEST_F(OtherSecretService, SilentServiceFailsWithinTheLimit) {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_NE(address, nullptr);
  // A private connection keeps the filter off the shared session connection that g_bus_get_sync
  // would hand out in this process.
  GDBusConnection* silent = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  ASSERT_NE(silent, nullptr) << (error ? error->message : "");
  // Installed before the name is requested, so no method call sent to the name can be answered.
  g_dbus_connection_add_filter(silent, swallow_calls, nullptr, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(
      silent, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.velquor.test.Silent", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  ASSERT_NE(reply, nullptr) << (error ? error->message : "");
  g_variant_unref(reply);

  use_bus_name("org.velquor.test.Silent");
  set_time_limits(TimeLimits{std::chrono::milliseconds(400), std::chrono::milliseconds(400)});
  // Three calls at 400 ms each come to about 1.2 s, which leaves the 15 s bound ample room on a
  // slow machine.
  const auto started = std::chrono::steady_clock::now();
  auto read = read_secret(kService, "auth.token");
  auto write = write_secret(kService, "auth.token", "v");
  auto erase = delete_secret(kService, "auth.token");
  const auto elapsed = std::chrono::steady_clock::now() - started;

  const std::string expected = "secret_service_get_sync failed: no Secret Service answered within 400 ms";
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), expected);
  ASSERT_FALSE(write.has_value());
  EXPECT_EQ(write.error(), expected);
  ASSERT_FALSE(erase.has_value());
  EXPECT_EQ(erase.error(), expected);
  // Far below the 25 s a D-Bus call would wait on its own.
  EXPECT_LT(elapsed, std::chrono::seconds(15));

  g_dbus_connection_close_sync(silent, nullptr, nullptr);
  g_object_unref(silent);
}

}  // namespace
}  // namespace velquor::platform::secrets
