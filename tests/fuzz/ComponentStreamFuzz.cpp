// Fuzzes the component record reader with a registry of harmless classes (a component list
// and test components; no class that creates files). Whatever reads must write back to
// records that read again to the same bytes, unless a list's count no longer matches its
// items: a record may set count without holding "ListCompo", and a holder in that state is
// known not to read back (its count asks for records that are not there).

#include "support/ComponentTestClasses.h"

#include "data/component/ClassRegistry.h"
#include "data/component/ComponentStream.h"
#include "data/component/QZListComponents.h"
#include "data/component/Stream.h"
#include "data/component/StreamError.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

const zr::TClassRegistry& Registry() {
    static const zr::TClassRegistry registry = [] {
        zr::TClassRegistry r;
        r.Register<zr::QZListComponents>();
        r.Register<zr::test::TSample>();
        r.Register<zr::test::TOther>();
        return r;
    }();
    return registry;
}

// Every component list in the tree has as many items as its count says.
bool CountsMatch(const zr::TComponent& component) {
    bool match = true;
    if (const auto* list = dynamic_cast<const zr::QZListComponents*>(&component)) {
        match = list->count() == list->ComponentList().Count();
        for (const zr::TComponent* item : list->ComponentList().Items()) {
            match = match && CountsMatch(*item);
        }
    }
    component.GetChildren([&match](zr::TComponent& child) { match = match && CountsMatch(child); });
    return match;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::unique_ptr<zr::TComponent>> components;
    try {
        components = zr::ReadComponentsFromBytes(data, size, &Registry());
    } catch (const zr::StreamError&) {
        return 0;
    }
    for (const auto& component : components) {
        if (!CountsMatch(*component)) {
            continue;
        }
        const std::vector<std::uint8_t> written = zr::WriteComponentToBytes(*component);
        auto reread = zr::ReadComponentsFromBytes(written.data(), written.size(), &Registry());
        if (reread.size() != 1 || zr::WriteComponentToBytes(*reread.front()) != written) {
            std::abort(); // a written record does not read back to the same component
        }
    }
    return 0;
}
