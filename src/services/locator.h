#pragma once

#include <QtGlobal>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>

// A registry of process-wide services. Each entry is a lazy singleton: its factory runs on the first
// fetch, once, and every later fetch returns the same instance. Used on the UI thread only.
class ServiceLocator final {
public:
    ServiceLocator() = default;
    Q_DISABLE_COPY_MOVE(ServiceLocator)

    template <typename T> void registerLazySingleton(std::function<std::unique_ptr<T>()> factory) {
        Entry& entry = m_entries[std::type_index(typeid(T))];
        entry.instance.reset();
        entry.factory = [factory = std::move(factory)]() -> std::shared_ptr<void> {
            return std::shared_ptr<T>(factory());
        };
    }

    template <typename T> bool isRegistered() const { return m_entries.contains(std::type_index(typeid(T))); }

    template <typename T> T& get() {
        auto it = m_entries.find(std::type_index(typeid(T)));
        if (it == m_entries.end())
            throw std::logic_error(std::string("service not registered: ") + typeid(T).name());
        Entry& entry = it->second;
        if (!entry.instance)
            entry.instance = entry.factory();
        return *static_cast<T*>(entry.instance.get());
    }

    // Drops every entry and instance (tests start from an empty registry).
    void reset() { m_entries.clear(); }

private:
    struct Entry {
        std::function<std::shared_ptr<void>()> factory;
        std::shared_ptr<void> instance;
    };
    std::map<std::type_index, Entry> m_entries;
};

// The process-wide registry.
ServiceLocator& locator();
