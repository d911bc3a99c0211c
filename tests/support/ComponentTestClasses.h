/*
 * Test components that show how properties are written, streamed and notified. A property set
 * through the table of TSample runs a setter that first logs the property's name and then stores
 * the value, while the binary data goes through a pair of stream callbacks that log in the same
 * list. A test can therefore compare the final values and the order in which they arrived. TOther
 * adds only a class name to its base.
 */
#pragma once

#include "data/component/Component.h"
#include "data/component/Filer.h"
#include "data/component/Stream.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zr::test {

// A component with one published property of every type, a binary stream property and a
// record of the order its setters were called in; it counts its live instances.
class TSample : public TComponent {
public:
    explicit TSample(TComponent* owner = nullptr) : TComponent(owner) { ++live; }
    ~TSample() override { --live; }

    // Shared by every TSample, so a test compares it with its value before the test: two created
    // and one destroyed leaves it one higher.
    static inline int live = 0;

    std::string text;
    bool flag = false;
    std::int32_t number = 0;
    std::int64_t big = 0;
    double ratio = 0;
    std::vector<std::uint8_t> blob;
    // Grows with each setter call and is not cleared here; setting Number and then Blob gives
    // "Number", "Blob". Assigning a field directly bypasses the setters and leaves no entry.
    std::vector<std::string> setOrder;
    // Not owned, and kept exactly as received: a component may be gone by the time a test looks,
    // so compare addresses rather than dereference them.
    std::vector<TComponent*> notified;

    static const char* StaticClassName() { return "TSample"; }
    std::string ClassName() const override { return StaticClassName(); }
    static const TPropertyTable& PublishedProperties() {
        // Built once, on the first call, and linked to the base class's table so that inherited
        // properties need not be repeated here.
        static const TPropertyTable table(
            &TComponent::PublishedProperties(),
            {
                MakeProperty<TSample, std::string>("Text", &TSample::text,
                                                   [](TSample& s, const std::string& v) {
                                                       s.setOrder.push_back("Text");
                                                       s.text = v;
                                                   }),
                MakeProperty<TSample, bool>("Flag", &TSample::flag,
                                            [](TSample& s, bool v) {
                                                s.setOrder.push_back("Flag");
                                                s.flag = v;
                                            }),
                MakeProperty<TSample, std::int32_t>("Number", &TSample::number,
                                                    [](TSample& s, std::int32_t v) {
                                                        s.setOrder.push_back("Number");
                                                        s.number = v;
                                                    }),
                MakeProperty<TSample, std::int64_t>("Big", &TSample::big,
                                                    [](TSample& s, std::int64_t v) {
                                                        s.setOrder.push_back("Big");
                                                        s.big = v;
                                                    }),
                MakeProperty<TSample, double>("Ratio", &TSample::ratio,
                                              [](TSample& s, double v) {
                                                  s.setOrder.push_back("Ratio");
                                                  s.ratio = v;
                                              }),
            });
        return table;
    }
    const TPropertyTable& Properties() const override { return PublishedProperties(); }

    void DefineProperties(TFiler& filer) override {
        TComponent::DefineProperties(filer);
        filer.DefineBinaryProperty(
            "Blob",
            [this](TStream& stream) {
                setOrder.push_back("Blob");
                // The blob takes all that is left in the stream, replacing its old content: with 3
                // bytes remaining it ends up 3 long. The resize must precede the read, which
                // writes straight into the vector's memory.
                blob.resize(stream.Remaining());
                stream.ReadBuffer(blob.data(), blob.size());
            },
            [this](TStream& stream) { stream.WriteBuffer(blob.data(), blob.size()); },
            !blob.empty());
    }

protected:
    void Notification(TComponent* component) override { notified.push_back(component); }
};

// A second registered class, with no properties of its own.
class TOther : public TComponent {
public:
    using TComponent::TComponent;
    static const char* StaticClassName() { return "TOther"; }
    std::string ClassName() const override { return StaticClassName(); }
};

} // namespace zr::test
