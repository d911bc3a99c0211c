/*
 * Tests components that own one another, the registry that creates them by class name, the binary
 * records that store a component tree, and the list that holds components. The stream tests write
 * a tree to bytes, then read it back or damage it first, and compare the result with the original
 * or with the error text. TSample carries much of the evidence: a count of live instances shared
 * by the whole class, the components it was notified about, and the order in which its properties
 * were set. Because that count is shared, a test that relies on it sets it to 0 first.
 */
#include "support/ComponentTestClasses.h"

#include "data/component/ByteReadStream.h"
#include "data/component/ClassRegistry.h"
#include "data/component/ComponentList.h"
#include "data/component/ComponentStream.h"
#include "data/component/MemoryStream.h"
#include "data/component/StreamError.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zr {
namespace {

using test::TOther;
using test::TSample;

TClassRegistry SampleRegistry() {
    TClassRegistry registry;
    registry.Register<TSample>();
    registry.Register<TOther>();
    return registry;
}

// Turns the outcome into text, so that one comparison checks both that the read failed and why.
// Only StreamError is caught: any other exception escapes and fails the calling test.
std::string StreamErrorOf(const std::vector<std::uint8_t>& bytes, const TClassRegistry& registry) {
    try {
        ReadComponentsFromBytes(bytes.data(), bytes.size(), &registry);
    } catch (const StreamError& e) {
        return e.what();
    }
    return "(no error)";
}

// ---- ownership and notification ----

TEST(ComponentTest, OwnerFreesChildrenAndForgetsChildFreedFirst) {
    TSample::live = 0;
    {
        TSample owner;
        auto* a = new TSample(&owner); // owned: freed by owner
        auto* b = new TSample(&owner);
        EXPECT_EQ(owner.Components(), (std::vector<TComponent*>{a, b}));
        delete a;
        EXPECT_EQ(owner.Components(), (std::vector<TComponent*>{b}));
        EXPECT_EQ(owner.notified, (std::vector<TComponent*>{a}));
        // The owner counts itself: owner and b are left.
        EXPECT_EQ(TSample::live, 2);
    }
    EXPECT_EQ(TSample::live, 0);
}

TEST(ComponentTest, FreeNotificationTellsWhicheverSurvives) {
    TSample holder;
    {
        TSample target;
        holder.FreeNotification(&target);
        holder.FreeNotification(&target); // once only
    }
    // The target died at the brace above. Two requests for the same target still give one
    // notification.
    EXPECT_EQ(holder.notified.size(), 1u);

    auto target = std::make_unique<TSample>();
    {
        TSample shortLived;
        shortLived.FreeNotification(target.get());
    }
    EXPECT_EQ(target->notified.size(), 1u); // told, and no dangling link left behind
    // Frees the target after its watcher: a link still pointing to shortLived would lead here to a
    // destroyed object.
    target.reset();

    TSample a;
    {
        TSample b;
        a.FreeNotification(&b);
        a.RemoveFreeNotification(&b);
    }
    EXPECT_TRUE(a.notified.empty());
}

TEST(ComponentTest, InsertComponentMovesOwnership) {
    TSample first;
    TSample second;
    auto* child = new TSample(&first);
    child->SetName("child");
    // Both owners free their children when the test ends, so the child must leave the first list
    // as it enters the second, or it would be freed twice.
    second.InsertComponent(child);
    EXPECT_TRUE(first.Components().empty());
    EXPECT_EQ(second.FindComponent("child"), child);
    EXPECT_EQ(child->Owner(), &second);
}

// ---- registry ----

TEST(ClassRegistryTest, KeepsOrderAndFirstFactory) {
    TClassRegistry registry;
    EXPECT_TRUE(registry.Register<TSample>());
    EXPECT_TRUE(registry.Register<TOther>());
    EXPECT_FALSE(registry.Register<TSample>());
    EXPECT_EQ(registry.Names(), (std::vector<std::string>{"TSample", "TOther"}));
    EXPECT_EQ(registry.Create("TOther", nullptr)->ClassName(), "TOther");
    try {
        registry.Create("TNope", nullptr);
        FAIL() << "no error";
    } catch (const StreamError& e) {
        EXPECT_STREQ(e.what(), "Classe TNope non trouvée");
    }
}

// ---- records ----

TEST(ComponentStreamTest, RoundTripKeepsEveryPropertyInDeclarationOrder) {
    const TClassRegistry registry = SampleRegistry();
    TSample original;
    original.SetName("Sample1");
    // The explicit length keeps what follows the NUL: é takes two bytes in UTF-8, then come NUL,
    // x, CR and LF, six in all.
    original.text = std::string("é\0x\r\n", 6);
    original.flag = true;
    original.number = -123456;
    // Minus 2 to the power 40 does not fit in 32 bits, so a value narrowed on the way would not
    // compare equal.
    original.big = -(std::int64_t{1} << 40);
    original.ratio = 0.1;
    original.blob = {0, 1, 2, 255};
    auto* child = new TSample(&original);
    child->SetName("Child");
    child->number = 7;
    auto* grandChild = new TOther(child);
    grandChild->SetName("Deep");

    const std::vector<std::uint8_t> bytes = WriteComponentToBytes(original);
    ASSERT_EQ(std::memcmp(bytes.data(), "ZRC1", 4), 0);
    auto read = ReadComponentsFromBytes(bytes.data(), bytes.size(), &registry);
    ASSERT_EQ(read.size(), 1u);
    // A cast to a reference throws std::bad_cast when the reader made another class, which fails
    // the test at this point.
    auto& copy = dynamic_cast<TSample&>(*read[0]);
    EXPECT_EQ(copy.Name(), "Sample1");
    EXPECT_EQ(copy.text, original.text);
    EXPECT_TRUE(copy.flag);
    EXPECT_EQ(copy.number, -123456);
    EXPECT_EQ(copy.big, original.big);
    EXPECT_EQ(copy.ratio, 0.1);
    EXPECT_EQ(copy.blob, original.blob);
    EXPECT_EQ(copy.setOrder,
              (std::vector<std::string>{"Text", "Flag", "Number", "Big", "Ratio", "Blob"}));
    ASSERT_EQ(copy.Components().size(), 1u);
    auto& childCopy = dynamic_cast<TSample&>(*copy.Components()[0]);
    EXPECT_EQ(childCopy.Name(), "Child");
    EXPECT_EQ(childCopy.number, 7);
    EXPECT_TRUE(childCopy.blob.empty()); // no data: property not written
    ASSERT_EQ(childCopy.Components().size(), 1u);
    EXPECT_EQ(childCopy.Components()[0]->ClassName(), "TOther");
    EXPECT_EQ(childCopy.Components()[0]->Name(), "Deep");

    // Written again, the copy gives the very same bytes.
    EXPECT_EQ(WriteComponentToBytes(copy), bytes);
}

TEST(ComponentStreamTest, RecordsFollowOneAnotherAndReadIntoAnInstance) {
    const TClassRegistry registry = SampleRegistry();
    TSample a;
    a.number = 1;
    TOther b;
    b.SetName("b");
    TMemoryStream stream;
    WriteComponent(stream, a);
    WriteComponent(stream, b);
    WriteComponent(stream, a);
    // Writing leaves the position at the end. From 0, each read takes one record and stops where
    // the next begins: a, then b, then a again.
    stream.SetPosition(0);
    EXPECT_EQ(ReadComponent(stream, &registry)->ClassName(), "TSample");
    EXPECT_EQ(ReadComponent(stream, &registry)->Name(), "b");
    TSample target;
    ReadComponentInto(stream, target, &registry);
    EXPECT_EQ(target.number, 1);
    EXPECT_EQ(stream.Remaining(), 0u);

    // A record of another class does not go into an instance.
    stream.SetPosition(0);
    TOther wrong;
    EXPECT_THROW(ReadComponentInto(stream, wrong, &registry), StreamError);
}

TEST(ComponentStreamTest, EveryTruncationFailsCleanly) {
    const TClassRegistry registry = SampleRegistry();
    TSample original;
    original.text = "abc";
    original.blob = {9, 9};
    new TSample(&original);
    const std::vector<std::uint8_t> bytes = WriteComponentToBytes(original);
    // Set after the original and its child exist, so that the loop counts only what the reads
    // create.
    TSample::live = 0;
    // Starts at 1 because an empty input is valid and gives no components.
    for (std::size_t size = 1; size < bytes.size(); ++size) {
        const std::vector<std::uint8_t> part(bytes.begin(), bytes.begin() + size);
        const std::string error = StreamErrorOf(part, registry);
        EXPECT_EQ(error, "Erreur de lecture du flux") << "size " << size;
        EXPECT_EQ(TSample::live, 0) << "size " << size; // nothing half-read survives
    }
}

TEST(ComponentStreamTest, BadRecordsGiveClearErrors) {
    TClassRegistry onlyOther;
    onlyOther.Register<TOther>();
    const TClassRegistry registry = SampleRegistry();
    TSample sample;
    const std::vector<std::uint8_t> bytes = WriteComponentToBytes(sample);

    EXPECT_EQ(StreamErrorOf(bytes, onlyOther), "Classe TSample non trouvée");

    std::vector<std::uint8_t> badSignature = bytes;
    // Changes the last signature byte, so ZRC1 becomes ZRC9.
    badSignature[3] = '9';
    EXPECT_EQ(StreamErrorOf(badSignature, registry), "Format de flux incorrect");

    // "Text" renamed "Tuxt": unknown property.
    std::vector<std::uint8_t> unknown = bytes;
    const auto at = std::search(unknown.begin(), unknown.end(), "Text", "Text" + 4);
    ASSERT_NE(at, unknown.end());
    // The name keeps its length, so the bytes around it still line up and only the property lookup
    // fails.
    at[1] = 'u';
    EXPECT_EQ(StreamErrorOf(unknown, registry), "Propriété Tuxt inexistante");

    // A string length far past the end: an error, not a huge allocation.
    std::vector<std::uint8_t> huge = {'Z', 'R', 'C', '1', 0xff, 0xff, 0xff, 0x7f};
    EXPECT_EQ(StreamErrorOf(huge, registry), "Erreur de lecture du flux");

    // Children nested deeper than the reader allows.
    TOther root;
    TComponent* parent = &root;
    // Each new component goes under the previous one, which makes one chain 40 levels below root,
    // not 40 siblings.
    for (int i = 0; i < 40; ++i)
        parent = new TOther(parent);
    // The bytes are written before StreamErrorOf enters its try block, so the writer must accept
    // this depth; the refusal comes from the reader.
    EXPECT_EQ(StreamErrorOf(WriteComponentToBytes(root), registry), "Format de flux incorrect");

    // A null pointer is accepted with a size of 0, and the absent signature is no error.
    EXPECT_TRUE(ReadComponentsFromBytes(nullptr, 0, &registry).empty());
}

// ---- component list ----

TEST(ComponentListTest, OwningListFreesEachItemOnce) {
    TSample::live = 0;
    {
        TComponentList list(true);
        auto* a = std::make_unique<TSample>().release();
        auto* b = std::make_unique<TSample>().release();
        EXPECT_EQ(list.Add(a), 0);
        EXPECT_EQ(list.Add(b), 1);
        EXPECT_EQ(list.Add(a), 2); // twice: freed once
        list.Delete(0);            // still held at its other position
        EXPECT_EQ(TSample::live, 2);
        // The list went from a, b, a to b, a, so a is found at index 1. That was its last entry,
        // so it is freed now and the live count drops from 2 to 1.
        EXPECT_EQ(list.Remove(a), 1);
        EXPECT_EQ(TSample::live, 1);
        auto* c = std::make_unique<TSample>().release();
        new TSample(c); // c's own child is an item too: freeing c frees it
        list.Add(c->Components()[0]);
        list.Add(c);
        // These are b, c and the child of c. The list holds the child before its owner, and must
        // cope with either one being freed first.
        EXPECT_EQ(TSample::live, 3);
    }
    EXPECT_EQ(TSample::live, 0);
}

TEST(ComponentListTest, ItemFreedElsewhereLeavesTheList) {
    // Entries of a freed component must go whether or not the list owns its items.
    for (const bool owns : {true, false}) {
        TSample::live = 0;
        TComponentList list(owns);
        int freedEntries = 0;
        list.OnItemFreed = [&](TComponent*, int entries) { freedEntries += entries; };
        auto keep = std::make_unique<TSample>();
        auto gone = std::make_unique<TSample>();
        list.Add(gone.get());
        list.Add(keep.get());
        list.Add(gone.get());
        gone.reset();
        EXPECT_EQ(list.Items(), (std::vector<TComponent*>{keep.get()}));
        // The component stood at positions 0 and 2, so the handler's entry counts add up to 2.
        EXPECT_EQ(freedEntries, 2);
        list.Extract(keep.get()); // the list forgets it and frees nothing
        EXPECT_EQ(list.Count(), 0);
        // Only keep is left, still held by its unique_ptr even when the list was an owning one.
        EXPECT_EQ(TSample::live, 1);
    }
}

} // namespace
} // namespace zr
