/*
 * Keeps a map from instance names to description documents, shared by all threads. Register adds
 * entries under an exclusive lock, and ReadDoc looks them up under a shared one.
 */
#include "platform/swagger/registry.hpp"

#include <map>
#include <mutex>
#include <shared_mutex>

#include "platform/console/console.hpp"

namespace swagger {

namespace {

struct Registry {
  std::shared_mutex mutex;
  // std::less<> lets find take a string_view without building a std::string.
  std::map<std::string, const Swagger*, std::less<>> docs;
};

// Built on first use, so Register also works during static initialization.
Registry& Docs() {
  static Registry registry;
  return registry;
}

}  // namespace

void Register(std::string_view name, const Swagger* doc) {
  if (doc == nullptr)
    console::Fatal("API description \"" + std::string(name) + "\": no document to register");
  Registry& registry = Docs();
  std::unique_lock lock(registry.mutex);
  if (!registry.docs.emplace(std::string(name), doc).second) {
    lock.unlock();
    console::Fatal("API description \"" + std::string(name) + "\" is registered twice");
  }
}

core::Result<std::string> ReadDoc(std::string_view name) {
  const Swagger* doc = nullptr;
  {
    Registry& registry = Docs();
    std::shared_lock lock(registry.mutex);
    const auto it = registry.docs.find(name);
    if (it == registry.docs.end())
      return core::Fail("no API description is registered under \"" + std::string(name) + "\"");
    // Only the pointer is taken under the lock; the document is read after its release, so a slow
    // read does not hold up Register.
    doc = it->second;
  }
  return doc->ReadDoc();
}

}  // namespace swagger
