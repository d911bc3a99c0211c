/*
 * Saves QZListComponents holders to component streams and checks what comes back when they are
 * read again. A test fills a holder, writes it to bytes and reads these either into an existing
 * holder, through the fixture's Reload, or into new components with ReadComponentsFromBytes. The
 * reader looks class names up in a registry, which the fixture fills before each test. The checks
 * cover the order and properties of the items, the stored count, who frees the items, and what is
 * left after a read that fails part way.
 */
#include "support/ComponentTestClasses.h"
#include "support/TempDir.h"

#include "data/component/ClassRegistry.h"
#include "data/component/ComponentStream.h"
#include "data/component/MemoryStream.h"
#include "data/component/QZListComponents.h"
#include "data/component/StreamError.h"
#include "log/KVRTools.h"
#include "log/QZTextFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <unistd.h>

namespace zr {
namespace {

namespace fs = std::filesystem;
using test::TOther;
using test::TSample;

class QZListComponentsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The reader finds a class by the name stored in the stream. A class left out here would
        // end the reload of its items with a StreamError.
        RegisterKVRToolsClasses(registry_);
        registry_.Register<TSample>();
        registry_.Register<TOther>();
    }
    std::string Path(const std::string& name) const { return temp_.File(name); }

    // Saves holder and reads the record back into a fresh holder.
    std::string Reload(QZListComponents& holder, QZListComponents& into) {
        TMemoryStream stream;
        WriteComponent(stream, holder);
        // Reading starts at the stream's current position, which writing has moved on.
        stream.SetPosition(0);
        try {
            ReadComponentInto(stream, into, &registry_);
        } catch (const StreamError& e) {
            // The error comes back as text instead of leaving the function, so a test can compare
            // it and still look at the items that reached the target before the failure. An empty
            // string means the read succeeded.
            return e.what();
        }
        return "";
    }

    // Declared before dir_, whose initialiser asks it for the path; members are built in the order
    // of their declaration.
    test::TempDir temp_;
    fs::path dir_ = temp_.Path();
    TClassRegistry registry_;
};

TEST_F(QZListComponentsTest, NewHolderStoresAnEmptyListCompo) {
    QZListComponents holder;
    EXPECT_EQ(holder.count(), 0);
    EXPECT_TRUE(holder.OwnsObject());
    EXPECT_TRUE(holder.ComponentList().OwnsObjects());
    EXPECT_EQ(holder.ComponentList().Count(), 0);

    const std::vector<std::uint8_t> bytes = WriteComponentToBytes(holder);
    // "ListCompo", the binary tag and a zero length end the properties.
    const std::string tail = std::string("ListCompo") + '\x06' + std::string(4, '\0');
    // Built from the byte range, so zero bytes stay part of the text and find can match the four
    // that close the tail.
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find(tail), std::string::npos);

    QZListComponents copy;
    EXPECT_EQ(Reload(holder, copy), "");
    EXPECT_EQ(copy.count(), 0);
    EXPECT_EQ(copy.ComponentList().Count(), 0);
}

TEST_F(QZListComponentsTest, ThreeTextFilesComeBackAsNewComponentsInOrder) {
    QZListComponents holder;
    holder.SetName("Files");
    // The three files differ in their settings: file 0 adds dates and has a limit of 0, file 1 has
    // KeepOpen off and 1000, file 2 has OpenOnFirstLine on and 2000. A value stored under the
    // wrong item would show.
    for (int i = 0; i < 3; ++i) {
        auto file = std::make_unique<QZTextFile>();
        file->SetName("File" + std::to_string(i));
        file->SetKeepOpen(i != 1);
        file->SetOpenOnFirstLine(i == 2);
        file->SetMaxLines(1000 * i);
        file->SetaddDateTime(i == 0);
        file->SetpathFileName(Path("log" + std::to_string(i) + ".txt"));
        // Add takes the raw pointer, which the owning holder frees from then on, and returns the
        // item's index.
        EXPECT_EQ(holder.Add(file.release()), i);
        EXPECT_EQ(holder.count(), i + 1);
    }

    // The path is set before KeepOpen is read: a missing file is created and left open.
    fs::remove(Path("log1.txt"));
    QZListComponents copy;
    ASSERT_EQ(Reload(holder, copy), "");
    EXPECT_TRUE(fs::exists(Path("log1.txt")));
    // File 1 was saved with KeepOpen false, but the new component still has its default of true
    // when the path arrives, so the file created then stays open.
    EXPECT_TRUE(dynamic_cast<QZTextFile&>(*copy.ComponentList().Items(1)).IsOpen());
    EXPECT_EQ(copy.Name(), "Files");
    EXPECT_EQ(copy.count(), 3);
    ASSERT_EQ(copy.ComponentList().Count(), 3);
    for (int i = 0; i < 3; ++i) {
        const auto& original = dynamic_cast<const QZTextFile&>(*holder.ComponentList().Items(i));
        const auto* read = dynamic_cast<const QZTextFile*>(copy.ComponentList().Items(i));
        ASSERT_NE(read, nullptr);
        EXPECT_NE(read, &original);
        EXPECT_EQ(read->Owner(), nullptr);
        EXPECT_EQ(read->Name(), original.Name());
        EXPECT_EQ(read->pathFileName(), original.pathFileName());
        EXPECT_EQ(read->KeepOpen(), original.KeepOpen());
        EXPECT_EQ(read->OpenOnFirstLine(), original.OpenOnFirstLine());
        EXPECT_EQ(read->MaxLines(), original.MaxLines());
        // A new component starts with an interval of 0, and SetMaxLines works out another, so
        // equal values here show that reading had the same effect as the setter.
        EXPECT_EQ(read->CheckInterval(), original.CheckInterval());
        EXPECT_EQ(read->addDateTime(), original.addDateTime());
    }
}

TEST_F(QZListComponentsTest, ItemFreedElsewhereLeavesWithoutDoubleFreeAndStillReloads) {
    TSample::live = 0;
    QZListComponents holder;
    TSample form; // another owner frees one of the items
    holder.Add(std::make_unique<TSample>().release());
    // This item has two holders: form is its owner, and the list refers to it as well.
    auto* shared = new TSample(&form);
    shared->number = 2;
    holder.Add(shared);
    holder.Add(std::make_unique<TOther>().release());
    // The deletion has to take the item out of the list and out of form's components. An entry
    // left in the owning list would be freed a second time when holder ends.
    delete shared;
    EXPECT_EQ(holder.ComponentList().Count(), 2);
    EXPECT_EQ(holder.count(), 2); // kept in step with the list
    EXPECT_TRUE(form.Components().empty());

    QZListComponents copy;
    EXPECT_EQ(Reload(holder, copy), "");
    ASSERT_EQ(copy.ComponentList().Count(), 2);
    EXPECT_EQ(copy.ComponentList().Items(0)->ClassName(), "TSample");
    EXPECT_EQ(copy.ComponentList().Items(1)->ClassName(), "TOther");
}

TEST_F(QZListComponentsTest, CountDecidesHowManyRecordsAreRead) {
    QZListComponents holder;
    for (int i = 0; i < 3; ++i) {
        auto item = std::make_unique<TSample>();
        item->number = i;
        holder.Add(item.release());
    }

    // Fewer: the records after the first count are dropped, loading goes on.
    holder.Setcount(2);
    // Setcount changes the stored number and not the list, so three records are still written. The
    // reader keeps 0 and 1.
    QZListComponents fewer;
    EXPECT_EQ(Reload(holder, fewer), "");
    EXPECT_EQ(fewer.ComponentList().Count(), 2);

    // More: reading runs past the content; the items read before stay.
    holder.Setcount(4);
    QZListComponents more;
    EXPECT_EQ(Reload(holder, more), "Erreur de lecture du flux");
    ASSERT_EQ(more.ComponentList().Count(), 3);
    // The number 2 shows that the third record was read whole before the attempt at a fourth
    // failed.
    EXPECT_EQ(dynamic_cast<TSample&>(*more.ComponentList().Items(2)).number, 2);

    // None when count is 0 or negative.
    holder.Setcount(-1);
    QZListComponents none;
    EXPECT_EQ(Reload(holder, none), "");
    EXPECT_EQ(none.ComponentList().Count(), 0);
}

TEST_F(QZListComponentsTest, UnregisteredClassOrShortStreamStopsLoadingKeepingEarlierItems) {
    TClassRegistry withoutOther;
    withoutOther.Register<QZListComponents>();
    withoutOther.Register<TSample>();
    QZListComponents holder;
    holder.Add(std::make_unique<TSample>().release());
    holder.Add(std::make_unique<TOther>().release());
    holder.Add(std::make_unique<TSample>().release());
    const std::vector<std::uint8_t> bytes = WriteComponentToBytes(holder);

    QZListComponents target;
    TMemoryStream stream(bytes);
    try {
        ReadComponentInto(stream, target, &withoutOther);
        FAIL() << "no error";
    } catch (const StreamError& e) {
        EXPECT_STREQ(e.what(), "Classe TOther non trouvée");
    }
    // The second record names the unknown class and ends the load. The third is not reached,
    // although its class is registered.
    ASSERT_EQ(target.ComponentList().Count(), 1);
    EXPECT_EQ(target.ComponentList().Items(0)->ClassName(), "TSample");

    // Cuts the stream at each length from one byte to one short of the whole, so the end falls
    // inside names, values and item records alike.
    for (std::size_t size = 1; size < bytes.size(); ++size) {
        // Zeroed on each pass because holder and target still have samples of their own. The
        // counter then follows just those the failing read creates, and must be back at 0 once the
        // exception has left it.
        TSample::live = 0;
        std::vector<std::uint8_t> part(bytes.begin(), bytes.begin() + size);
        EXPECT_THROW(ReadComponentsFromBytes(part.data(), part.size(), &registry_), StreamError);
        EXPECT_EQ(TSample::live, 0) << "size " << size;
    }
}

TEST_F(QZListComponentsTest, StoredNonOwningHolderLoadsWithNonOwningList) {
    TSample::live = 0;
    {
        // keeper owns the items, which the non-owning list does not free. Declared before holder,
        // it also outlives it, so the list refers to existing items until its end.
        TSample keeper;
        QZListComponents holder(nullptr, false);
        EXPECT_FALSE(holder.ComponentList().OwnsObjects());
        holder.Add(new TSample(&keeper));
        holder.Add(new TSample(&keeper));

        const std::vector<std::uint8_t> bytes = WriteComponentToBytes(holder);
        auto read = ReadComponentsFromBytes(bytes.data(), bytes.size(), &registry_);
        ASSERT_EQ(read.size(), 1u);
        auto& copy = dynamic_cast<QZListComponents&>(*read[0]);
        EXPECT_FALSE(copy.OwnsObject());
        EXPECT_FALSE(copy.ComponentList().OwnsObjects());
        ASSERT_EQ(copy.ComponentList().Count(), 2);
        // Nobody else holds the items read: the holder does, and they are not written twice.
        EXPECT_EQ(copy.ComponentList().Items(0)->Owner(), &copy);
        const std::vector<std::uint8_t> again = WriteComponentToBytes(copy);
        EXPECT_EQ(again, bytes);
    }
    // Counted after the block: by then keeper has freed the two originals, and the loaded holder,
    // as owner, the two it read.
    EXPECT_EQ(TSample::live, 0);
}

TEST(KVRToolsRegistrationTest, RegistersListThenTextFile) {
    TClassRegistry registry;
    RegisterKVRToolsClasses(registry);
    // The repeated call must neither fail nor add second entries to the names.
    RegisterKVRToolsClasses(registry);
    EXPECT_EQ(registry.Names(), (std::vector<std::string>{"QZListComponents", "QZTextFile"}));
    RegisterKVRToolsClasses();
    EXPECT_TRUE(TClassRegistry::Global().Contains("QZTextFile"));
}

} // namespace
} // namespace zr
