#include "platform/secret_service_calls.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/main_context.h"

namespace velkarune::platform {

namespace {

// The thread that makes every Secret Service call of the process, on a GLib context of its own.
// Only libsecret's asynchronous calls run there, so it never blocks: a call that never completes
// (a prompt nobody answers, a service that never replies) holds nothing but its own record, and the
// process can always exit. Started at the first call, it lives as long as the process.
class SecretServiceThread {
 public:
  static SecretServiceThread& get() {
    static SecretServiceThread* const thread = new SecretServiceThread();  // never destroyed
    return *thread;
  }

  template <class F>
  void run(F&& fn) {
    post_to_context(context_, std::forward<F>(fn));
  }

 private:
  SecretServiceThread() : context_(g_main_context_new()) {
    std::thread([context = context_] {
      // libsecret answers on the context that is the thread's default when a call starts.
      g_main_context_push_thread_default(context);
      GMainLoop* loop = g_main_loop_new(context, FALSE);
      g_main_loop_run(loop);
    }).detach();
  }

  GMainContext* context_;
};

// One call as its caller and the Secret Service thread share it: the first outcome wins, a later
// one (the answer after the caller gave up) is dropped.
template <class T>
struct Call {
  Call() : cancellable(g_cancellable_new()) {}
  ~Call() { g_object_unref(cancellable); }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  void finish(SecretCallResult<T> result) {
    std::lock_guard lock(mutex);
    if (!outcome) outcome.emplace(std::move(result));
    done.notify_all();
  }

  std::mutex mutex;
  std::condition_variable_any done;
  std::optional<SecretCallResult<T>> outcome;
  GCancellable* cancellable;
};

SecretCallFailure refused(GError* error) {
  SecretCallFailure failure{
      SecretCallFailure::Kind::Refused,
      error && error->message ? error->message : "unknown Secret Service failure"};
  if (error) g_error_free(error);
  return failure;
}

// What one call needs on the Secret Service thread; freed when its last step has answered.
template <class T>
struct Operation {
  Operation(std::shared_ptr<Call<T>> shared, const SecretItem& item)
      : call(std::move(shared)),
        schema(item.schema),
        attributes(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free)) {
    for (const auto& [name, text] : item.attributes) {
      g_hash_table_insert(attributes, g_strdup(name.c_str()), g_strdup(text.c_str()));
    }
  }
  ~Operation() {
    g_hash_table_unref(attributes);
    if (value) secret_value_unref(value);  // wipes its copy of the secret
  }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  std::shared_ptr<Call<T>> call;
  const SecretSchema* schema;
  GHashTable* attributes;
  std::string label;
  SecretValue* value = nullptr;
  // The call proper, once the connection to the Secret Service is there.
  void (*with_service)(SecretService* service, Operation* operation) = nullptr;
};

// Every call first gets the process's connection to the Secret Service (libsecret keeps one).
template <class T>
void start(Operation<T>* operation) {
  secret_service_get(
      SECRET_SERVICE_NONE, operation->call->cancellable,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        auto* waiting = static_cast<Operation<T>*>(data);
        GError* error = nullptr;
        SecretService* service = secret_service_get_finish(result, &error);
        if (!service) {
          waiting->call->finish(Failure{refused(error)});
          delete waiting;
          return;
        }
        waiting->with_service(service, waiting);
        g_object_unref(service);
      },
      operation);
}

void store(SecretService* service, Operation<void>* operation) {
  secret_service_store(
      service, operation->schema, operation->attributes, SECRET_COLLECTION_DEFAULT,
      operation->label.c_str(), operation->value, operation->call->cancellable,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Operation<void>> done(static_cast<Operation<void>*>(data));
        GError* error = nullptr;
        if (!secret_service_store_finish(SECRET_SERVICE(source), result, &error)) {
          done->call->finish(Failure{refused(error)});
          return;
        }
        done->call->finish({});
      },
      operation);
}

void lookup(SecretService* service, Operation<std::optional<std::string>>* operation) {
  secret_service_lookup(
      service, operation->schema, operation->attributes, operation->call->cancellable,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Operation<std::optional<std::string>>> done(
            static_cast<Operation<std::optional<std::string>>*>(data));
        GError* error = nullptr;
        SecretValue* value = secret_service_lookup_finish(SECRET_SERVICE(source), result, &error);
        if (error) {
          if (value) secret_value_unref(value);
          done->call->finish(Failure{refused(error)});
          return;
        }
        std::optional<std::string> secret;
        if (value) {
          const gchar* text = secret_value_get_text(value);
          secret.emplace(text ? text : "");
          secret_value_unref(value);  // wipes the library's copy
        }
        done->call->finish(std::move(secret));
      },
      operation);
}

void clear(SecretService* service, Operation<void>* operation) {
  secret_service_clear(
      service, operation->schema, operation->attributes, operation->call->cancellable,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Operation<void>> done(static_cast<Operation<void>*>(data));
        GError* error = nullptr;
        // False without an error means there was nothing to delete.
        secret_service_clear_finish(SECRET_SERVICE(source), result, &error);
        if (error) {
          done->call->finish(Failure{refused(error)});
          return;
        }
        done->call->finish({});
      },
      operation);
}

// Starts the operation on the Secret Service thread and waits for its outcome, the bound or the
// stop token. A wait that ends without an outcome cancels the call (on that thread, where
// libsecret's cancellation handlers must run: a prompt is then dismissed).
template <class T>
SecretCallResult<T> run(std::shared_ptr<Call<T>> call, Operation<T>* operation,
                        std::chrono::seconds bound, std::stop_token stop) {
  SecretServiceThread::get().run([operation] { start(operation); });
  {
    std::unique_lock lock(call->mutex);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    if (call->done.wait_until(lock, stop, deadline,
                              [&call] { return call->outcome.has_value(); })) {
      return std::move(*call->outcome);
    }
  }
  SecretServiceThread::get().run([call] { g_cancellable_cancel(call->cancellable); });
  if (stop.stop_requested())
    return Failure{SecretCallFailure{SecretCallFailure::Kind::Stopped, "the launcher is exiting"}};
  return Failure{SecretCallFailure{
      SecretCallFailure::Kind::TimedOut,
      fmt::format("the Secret Service did not answer within {} s", bound.count())}};
}

}  // namespace

SecretSchema string_attribute_schema(const char* name,
                                     std::initializer_list<const char*> attributes) {
  SecretSchema schema{};
  schema.name = name;
  schema.flags = SECRET_SCHEMA_NONE;
  std::size_t next = 0;
  for (const char* attribute : attributes)
    schema.attributes[next++] = {attribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
  return schema;
}

SecretCallResult<void> store_secret(const SecretItem& item, const std::string& label,
                                    const std::string& secret, std::chrono::seconds bound,
                                    std::stop_token stop) {
  auto call = std::make_shared<Call<void>>();
  auto* operation = new Operation<void>(call, item);
  operation->label = label;
  // Made here, so the secret reaches the other thread only inside libsecret's wiped memory.
  operation->value = secret_value_new(secret.c_str(), -1, "text/plain");
  operation->with_service = &store;
  return run(std::move(call), operation, bound, std::move(stop));
}

SecretCallResult<std::optional<std::string>> lookup_secret(const SecretItem& item,
                                                           std::chrono::seconds bound,
                                                           std::stop_token stop) {
  auto call = std::make_shared<Call<std::optional<std::string>>>();
  auto* operation = new Operation<std::optional<std::string>>(call, item);
  operation->with_service = &lookup;
  return run(std::move(call), operation, bound, std::move(stop));
}

SecretCallResult<void> clear_secret(const SecretItem& item, std::chrono::seconds bound,
                                    std::stop_token stop) {
  auto call = std::make_shared<Call<void>>();
  auto* operation = new Operation<void>(call, item);
  operation->with_service = &clear;
  return run(std::move(call), operation, bound, std::move(stop));
}

}  // namespace velkarune::platform
