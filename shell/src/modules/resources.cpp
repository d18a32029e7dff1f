/*
 * Lets pages release resources that a shared table holds for each webview. The component answers
 * only "close". The table hands out increasing ids under one mutex and tags each entry with its
 * owner's webview label. Every lookup and close compares that owner, so one webview can neither
 * read nor free another's entries. drop clears all of one owner's entries at once.
 */
#include "../channel.hpp"
#include "modules.hpp"

namespace shell::modules {

namespace {

class ResourcesComponent final : public Component {
 public:
    explicit ResourcesComponent(std::shared_ptr<ResourceTable> table) : m_table(std::move(table)) {}

    std::string_view module() const override { return "resources"; }

    void handle(const App&, std::string_view operation, Invoke& call,
                const acl::AccessControl&) override {
        if (operation != "close") {
            std::move(call.responder).reject(detail::not_supported_error(call.command));
            return;
        }
        // Any value add could have handed out fits between 0 and UINT32_MAX; an empty result ends
        // the call here with no answer from this method.
        const auto rid = integer_argument(call, "rid", 0, UINT32_MAX);
        if (!rid.has_value()) return;
        // An unknown id and an id owned by another webview both give false, so the page gets the
        // same "no such resource" for each.
        if (!m_table->close(call.context.webview_label, static_cast<std::uint32_t>(*rid))) {
            std::move(call.responder)
                .reject(invalid_argument_error("rid", call.command, "no such resource"));
            return;
        }
        std::move(call.responder).resolve(nullptr);
    }

 private:
    std::shared_ptr<ResourceTable> m_table;
};

}  // namespace

std::uint32_t ResourceTable::add(std::string_view owner, Resource resource) {
    std::lock_guard lock(m_mutex);
    // Ids only increase, so a closed id is not handed out again by the following adds.
    const std::uint32_t id = m_next++;
    m_held.emplace(id, Held{std::string(owner), std::move(resource)});
    return id;
}

std::optional<ResourceTable::Resource> ResourceTable::get(std::string_view owner,
                                                          std::uint32_t id) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_held.find(id);
    if (found == m_held.end() || found->second.owner != owner) return std::nullopt;
    // Returns a copy of the stored resource, so the caller's value stays usable after a later
    // close of the same id.
    return found->second.resource;
}

bool ResourceTable::close(std::string_view owner, std::uint32_t id) {
    std::lock_guard lock(m_mutex);
    const auto found = m_held.find(id);
    if (found == m_held.end() || found->second.owner != owner) return false;
    m_held.erase(found);
    return true;
}

void ResourceTable::drop(std::string_view owner) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_held, [&](const auto& item) { return item.second.owner == owner; });
}

std::size_t ResourceTable::size() const {
    std::lock_guard lock(m_mutex);
    return m_held.size();
}

std::shared_ptr<Component> resources_component(std::shared_ptr<ResourceTable> table) {
    return std::make_shared<ResourcesComponent>(std::move(table));
}

}  // namespace shell::modules
