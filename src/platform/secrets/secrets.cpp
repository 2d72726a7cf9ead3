/*
 * Reads, stores and deletes secrets through libsecret's blocking calls without letting them block
 * the caller for an unbounded time. Each public function packs its work into a lambda and hands it
 * to run_bounded, which runs it on a new thread and waits in two stages: first for the service to
 * answer, then for the operation to finish. The two threads share a reference-counted Call, which
 * stays valid for whichever of them ends last. Lambdas own copies of their inputs, because the
 * thread may still be running after the caller has returned.
 */
#include "platform/secrets/secrets.hpp"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "platform/glib_error.hpp"
#include "platform/object_ref.hpp"
#include "platform/secrets/secret_schema.hpp"
#include "platform/secrets/utf8_check.hpp"
#include "runtime/job_boundary.hpp"

namespace velquor::platform::secrets {
namespace {

// The attribute list ends at the entry with a null name. With SECRET_SCHEMA_NONE libsecret also
// matches the schema name, so changing the name would hide entries stored earlier.
const SecretSchema kSchema = {
    "cn.velquor.Secret",
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
};

std::mutex g_limits_mutex;
TimeLimits g_limits;

// Returns a copy, so a running call keeps the limits it began with even if set_time_limits is
// called meanwhile.
TimeLimits current_limits() {
  std::lock_guard lock(g_limits_mutex);
  return g_limits;
}

// "<operation> failed: <message>"; takes the error.
std::string failure(std::string_view operation, GError* error) {
  return fmt::format("{} failed: {}", operation, take_error(error));
}

// The lookup attributes of an entry; null when a value is not valid UTF-8.
struct HashTableUnref {
  void operator()(GHashTable* table) const {
    if (table != nullptr) g_hash_table_unref(table);
  }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

Attributes attributes_of(std::string_view service, std::string_view key) {
  // The copies supply the terminating zero that libsecret needs and a string_view does not
  // promise.
  const std::string s(service), k(key);
  return Attributes(secret_attributes_build(&kSchema, "service", s.c_str(), "key", k.c_str(), nullptr));
}

// The work to run once a service is available. It is called on the worker thread and should pass
// the cancellable on to its blocking calls, otherwise a time-out cannot interrupt them.
template <typename T>
using Operation = std::function<Result<T>(SecretService*, GCancellable*)>;

// State shared by the waiting caller and the worker thread. `mutex` guards `answered` and
// `result`; `cancellable` is set once at construction and is used without the lock.
template <typename T>
struct Call {
  std::mutex mutex;
  std::condition_variable changed;
  bool answered = false;  // the Secret Service has answered (session open)
  std::optional<Result<T>> result;
  GObjectRef<GCancellable> cancellable = adopt_ref(g_cancellable_new());
};

// Publishes the final result and wakes the caller. If the caller has already timed out, the value
// is simply freed with the Call.
template <typename T>
void settle(const std::shared_ptr<Call<T>>& call, Result<T> result) {
  {
    std::lock_guard lock(call->mutex);
    call->result = std::move(result);
  }
  call->changed.notify_all();
}

// Runs `operation` against the Secret Service on a thread of its own and waits a bounded
// time for it. On time-out the call is cancelled and left to end on its own; its result is
// dropped. The caller's main context is never iterated, so nothing else runs meanwhile.
template <typename T>
Result<T> run_bounded(std::string_view operation_name, Operation<T> operation) {
  const TimeLimits limits = current_limits();
  auto call = std::make_shared<Call<T>>();
  try {
    runtime::spawn_thread("secret-service", [call, operation = std::move(operation)] {
      GError* error = nullptr;
      g_autoptr(SecretService) service =
          secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, call->cancellable.get(), &error);
      if (service == nullptr) {
        // `answered` stays false here, but the first wait also accepts a result, so this failure
        // reaches the caller at once instead of after the full limit.
        settle<T>(call, std::unexpected(failure("secret_service_get_sync", error)));
        return;
      }
      {
        std::lock_guard lock(call->mutex);
        call->answered = true;
      }
      // Ends the caller's first wait, so time spent connecting is not charged to the operation's
      // own limit.
      call->changed.notify_all();
      // The operation runs without the mutex, since the caller needs it to wake up when its limit
      // passes.
      settle<T>(call, operation(service, call->cancellable.get()));
    });
  } catch (const std::exception& e) {
    // No worker exists in this case, so there is nothing to cancel or wait for.
    return std::unexpected(fmt::format("{} failed: cannot start a thread: {}", operation_name, e.what()));
  }

  std::unique_lock lock(call->mutex);
  // With the default limits a caller waits at most 5000 ms here and 60000 ms below, about 65 s in
  // total. The predicate guards against spurious wake-ups and against an answer that came before
  // the wait began.
  if (!call->changed.wait_for(lock, limits.service_answer, [&] { return call->answered || call->result; })) {
    // Cancelling runs the connected handlers on this thread, so the lock is released first; the
    // worker can then still store its late result.
    lock.unlock();
    g_cancellable_cancel(call->cancellable.get());
    return std::unexpected(fmt::format("secret_service_get_sync failed: no Secret Service answered within {} ms",
                                       limits.service_answer.count()));
  }
  if (!call->changed.wait_for(lock, limits.operation, [&] { return call->result.has_value(); })) {
    lock.unlock();
    g_cancellable_cancel(call->cancellable.get());
    return std::unexpected(fmt::format("{} failed: the Secret Service did not finish within {} ms", operation_name,
                                       limits.operation.count()));
  }
  // Moving the value out is allowed because the worker sets it once and does not touch it
  // afterwards; the lock is still held here.
  return std::move(*call->result);
}

Result<void> invalid_attributes(std::string_view operation) {
  return std::unexpected(fmt::format("{} failed: the service or key is not valid UTF-8", operation));
}

}  // namespace

const SecretSchema* secret_schema() { return &kSchema; }

std::string secret_target_name(std::string_view service, std::string_view key) {
  return fmt::format("{}/{}", service, key);
}

TimeLimits set_time_limits(TimeLimits limits) {
  std::lock_guard lock(g_limits_mutex);
  return std::exchange(g_limits, limits);
}

Result<std::optional<std::string>> read_secret(std::string_view service, std::string_view key) {
  using Secret = std::optional<std::string>;
  // Static storage lets the lambda use the name without capturing it, even after this function has
  // returned.
  static constexpr std::string_view kOperation = "secret_service_lookup_sync";
  return run_bounded<Secret>(kOperation,
                             [service = std::string(service), key = std::string(key)](
                                 SecretService* secret_service, GCancellable* cancellable) -> Result<Secret> {
                               const auto attributes = attributes_of(service, key);
                               if (!attributes) return std::unexpected(invalid_attributes(kOperation).error());
                               GError* error = nullptr;
                               g_autoptr(SecretValue) value = secret_service_lookup_sync(
                                   secret_service, &kSchema, attributes.get(), cancellable, &error);
                               // The error is checked before the value, because a null value with
                               // no error means that no entry matches.
                               if (error != nullptr) return std::unexpected(failure(kOperation, error));
                               if (value == nullptr) return Secret{};
                               gsize length = 0;
                               const gchar* data = secret_value_get(value, &length);
                               // The explicit length keeps any zero bytes inside the value.
                               std::string text =
                                   length == 0 || data == nullptr ? std::string() : std::string(data, length);
                               if (text.empty()) return Secret{};
                               // Other programs can write to the same keyring, so the bytes are
                               // checked before being passed on as text.
                               if (auto bad = describe_invalid_utf8(text)) {
                                 return std::unexpected(fmt::format("Failed to decode secret as UTF-8: {}", *bad));
                               }
                               return Secret{std::move(text)};
                             });
}

Result<void> write_secret(std::string_view service, std::string_view key, std::string_view bytes) {
  // Counts bytes, not characters: 2560 bytes pass and 2561 are refused, while 1281 two-byte
  // characters make 2562 and are refused as well.
  if (bytes.size() > kMaxSecretBytes) {
    return std::unexpected(fmt::format("Secret is {} bytes; Windows Credential Manager supports at most {} bytes",
                                       bytes.size(), kMaxSecretBytes));
  }
  static constexpr std::string_view kOperation = "secret_service_store_sync";
  return run_bounded<void>(
      kOperation,
      [service = std::string(service), key = std::string(key), bytes = std::string(bytes)](
          SecretService* secret_service, GCancellable* cancellable) -> Result<void> {
        const auto attributes = attributes_of(service, key);
        if (!attributes) return invalid_attributes(kOperation);
        // The size is passed explicitly so that libsecret does not stop at the first zero byte. An
        // empty value is stored as an entry, yet read_secret reports it as none.
        g_autoptr(SecretValue) value =
            secret_value_new(bytes.empty() ? "" : bytes.data(), static_cast<gssize>(bytes.size()), "text/plain");
        const std::string label = secret_target_name(service, key);
        GError* error = nullptr;
        if (!secret_service_store_sync(secret_service, &kSchema, attributes.get(), SECRET_COLLECTION_DEFAULT,
                                       label.c_str(), value, cancellable, &error))
          return std::unexpected(failure(kOperation, error));
        return {};
      });
}

Result<void> delete_secret(std::string_view service, std::string_view key) {
  // Time-out messages carry the search name whichever of the two steps was running; a failed
  // deletion reports the delete name.
  static constexpr std::string_view kSearch = "secret_service_search_sync";
  static constexpr std::string_view kDelete = "secret_item_delete_sync";
  return run_bounded<void>(kSearch,
                           [service = std::string(service), key = std::string(key)](
                               SecretService* secret_service, GCancellable* cancellable) -> Result<void> {
                             const auto attributes = attributes_of(service, key);
                             if (!attributes) return invalid_attributes(kSearch);
                             GError* error = nullptr;
                             // Locked entries are unlocked first (the desktop may ask the user), so that a delete
                             // never reports success while an entry stays behind.
                             g_autolist(SecretItem) items = secret_service_search_sync(
                                 secret_service, &kSchema, attributes.get(),
                                 static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), cancellable,
                                 &error);
                             if (error != nullptr) return std::unexpected(failure(kSearch, error));
                             // Starts as success, so an empty search result makes deleting an
                             // absent entry succeed.
                             Result<void> result;
                             // SECRET_SEARCH_ALL returns every match instead of one, and the loop
                             // stops at the first failure. If the second of three deletions fails,
                             // the first entry is gone, the third is untouched and the caller gets
                             // the error.
                             for (GList* it = items; it != nullptr && result; it = it->next) {
                               if (!secret_item_delete_sync(SECRET_ITEM(it->data), cancellable, &error)) {
                                 result = std::unexpected(failure(kDelete, error));
                                 // failure() has taken the error, so the pointer is cleared rather
                                 // than left pointing at it.
                                 error = nullptr;
                               }
                             }
                             return result;
                           });
}

}  // namespace velquor::platform::secrets
