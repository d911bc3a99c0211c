// The start-with-session band: its states, the button's two actions and the failures.
#include "AppTestSupport.h"

#include "app/FrameZirorori.h"

#include <QLabel>
#include <QPushButton>

#include <memory>

namespace zr::test {
namespace {

// Drives a real frame over the session of the test's folder and checks the band through its label,
// its button's caption and enabled state, the desktop file on disk and the boxes shown. Most tests
// first call RebuildTasks(false), because the band keeps its design texts until a refresh reads
// the start-up entry. Clicks then go through the button itself, and ExpectBand compares the three
// visible properties together. The frame refers to the session, so it is made after the base
// set-up and released before the base tear-down.
class BandTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        frame_ = std::make_unique<TFrameZirorori>(NewSession());
    }
    void TearDown() override {
        frame_.reset();
        AppTest::TearDown();
    }

    void ExpectBand(const char* label, const char* caption, bool enabled = true) {
        EXPECT_EQ(frame_->LabelStart->text(), QString::fromUtf8(label));
        EXPECT_EQ(frame_->ButtonAddToStartmenu->text(), QString::fromUtf8(caption));
        EXPECT_EQ(frame_->ButtonAddToStartmenu->isEnabled(), enabled);
    }

    std::unique_ptr<TFrameZirorori> frame_;
};

// Every caption of the band is whole in the box it has, in either state.
TEST_F(BandTest, EveryCaptionFitsItsBox) {
    frame_->show();
    for (const bool registered : {false, true}) {
        frame_->SetStartWithWindows(registered);
        for (const QLabel* label : {frame_->Label2, frame_->LabelStart}) {
            // Text flags and alignment share one integer for boundingRect. The rectangle it
            // returns may be larger than the one passed in, so a caption too long for its box
            // shows up as not contained.
            const int wrap = label->wordWrap() ? Qt::TextWordWrap : 0;
            const QRect needed = label->fontMetrics().boundingRect(
                label->contentsRect(), wrap | label->alignment(), label->text());
            EXPECT_TRUE(label->contentsRect().contains(needed))
                << label->text().toStdString() << " needs " << needed.width() << "x"
                << needed.height();
        }
        const QPushButton* button = frame_->ButtonAddToStartmenu;
        EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
    }
}

TEST_F(BandTest, ShowsDesignTextsUntilTheFirstRefresh) {
    ExpectBand("......", "Activer");
    frame_->RebuildTasks(false);
    ExpectBand("désactivé", "Activer");
}

TEST_F(BandTest, ActiverWritesTheEntryAndDesactiverDeletesIt) {
    frame_->RebuildTasks(false);

    frame_->ButtonAddToStartmenu->click();
    // Failures are reported in a box, so an empty list means the click succeeded.
    EXPECT_TRUE(Shown().empty());
    ASSERT_TRUE(std::filesystem::exists(AutostartEntry()));
    EXPECT_NE(ReadText(AutostartEntry()).find("Exec="), std::string::npos);
    ExpectBand("activé", "Désactiver");

    frame_->ButtonAddToStartmenu->click();
    EXPECT_TRUE(Shown().empty());
    EXPECT_FALSE(std::filesystem::exists(AutostartEntry()));
    ExpectBand("désactivé", "Activer");
}

TEST_F(BandTest, EntryDeletedFromOutsideGivesNoError) {
    frame_->RebuildTasks(false);
    frame_->ButtonAddToStartmenu->click();
    std::filesystem::remove(AutostartEntry());
    ExpectBand("activé", "Désactiver"); // the band shows the state of its last refresh

    // The band still offers "Désactiver", so this click deletes; an entry already gone counts as
    // deleted.
    frame_->ButtonAddToStartmenu->click();
    EXPECT_TRUE(Shown().empty());
    ExpectBand("désactivé", "Activer");
}

TEST_F(BandTest, ForeignEntryShowsActiveAndAClickDeletesIt) {
    std::filesystem::create_directories(config_.Path() / "autostart");
    // The Exec line names another program: the entry's presence decides the state, not its
    // content.
    WriteText(AutostartEntry(), "[Desktop Entry]\nExec=/usr/bin/another-program\n");
    frame_->RebuildTasks(false);
    ExpectBand("activé", "Désactiver");

    frame_->ButtonAddToStartmenu->click();
    EXPECT_FALSE(std::filesystem::exists(AutostartEntry()));
    ExpectBand("désactivé", "Activer");
}

TEST_F(BandTest, FailedRegistrationLeavesTheBandEmptyAndDisabled) {
    frame_->RebuildTasks(false);
    // A file where the autostart folder should be: the entry cannot be written.
    WriteText(config_.File("autostart"), "not a folder");

    frame_->ButtonAddToStartmenu->click();

    EXPECT_EQ(Shown(), std::vector<QString>{"Echec à la définition des données pour 'Zirorori'"});
    // After the failure the state text is blank and the button keeps its caption but takes no more
    // clicks.
    ExpectBand("", "Activer", false);
}

} // namespace
} // namespace zr::test
