/*
 * Exercises TImageNote, which shows one picture from an indexed list, TLabelNote, which shows one
 * text from an indexed list and can also pick it by name, and TLabel transparency. The fixtures
 * fill the lists with solid colours or short words, so the colour or caption shown identifies the
 * current item. The parameter tables map a requested index or name to the expected index and
 * content, including out-of-range values and unknown names that keep the previous choice. Default
 * item naming and the moment the shown picture is copied are checked separately.
 */
#include "Pictures.h"
#include "controls/TImageNote.h"
#include "controls/TLabel.h"
#include "controls/TLabelNote.h"

#include <gtest/gtest.h>

namespace {

const QColor Colours[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};

// An image note 10 x 10 with four pictures of the colours above, showing picture 2.
struct ImageNoteFixture : ::testing::Test {
    void SetUp() override
    {
        note.resize(10, 10);
        for (const QColor& c : Colours)
            note.Items().Add().Picture = Solid(10, 10, c);
        // Picture 2, blue, is the starting choice that the ignored cases must keep.
        note.SetImageIndex(2);
    }
    TImageNote note;
};

struct IndexCase {
    int set;
    int index;      // ImageIndex afterwards
    // set is the index requested through SetImageIndex.
    QColor picture; // shown afterwards; invalid for none
};

class ImageNoteIndex : public ImageNoteFixture, public ::testing::WithParamInterface<IndexCase> {};

TEST_P(ImageNoteIndex, PicksClearsOrIgnores)
{
    const IndexCase c = GetParam();
    note.SetImageIndex(c.set);
    EXPECT_EQ(note.ImageIndex(), c.index);
    if (c.picture.isValid())
        EXPECT_EQ(QColor(note.Picture().pixel(5, 5)), c.picture);
    else
        EXPECT_TRUE(note.Picture().isNull());
}

// 0 and 3 pick their pictures; 4, 5 and -2 are ignored and keep index 2; only -1 clears, giving
// index -1 and a null picture.
INSTANTIATE_TEST_SUITE_P(Indexes, ImageNoteIndex,
                         ::testing::Values(IndexCase{0, 0, Qt::red}, IndexCase{3, 3, Qt::yellow},
                                           IndexCase{5, 2, Qt::blue}, IndexCase{4, 2, Qt::blue},
                                           IndexCase{-2, 2, Qt::blue}, IndexCase{-1, -1, QColor()}));

TEST_F(ImageNoteFixture, ShowsACopyTakenWhenPicked)
{
    // Replacing the item's picture does not change what is shown; only picking index 2 again takes
    // the new black picture.
    note.Items()[2].Picture = Solid(10, 10, Qt::black);
    EXPECT_EQ(QColor(note.Picture().pixel(5, 5)), QColor(Qt::blue));
    note.SetImageIndex(2);
    EXPECT_EQ(At(Shot(note), 5, 5), QColor(Qt::black));
}

TEST_F(ImageNoteFixture, NewItemsAreNamedAfterTheirIndex)
{
    TImageNote fresh;
    fresh.Items().Add();
    fresh.Items().Add();
    // Names count from zero, so the third item added is Picture_2; adding items does not select
    // one, and the index stays -1.
    EXPECT_EQ(fresh.Items().Add().Name, QStringLiteral("Picture_2"));
    EXPECT_EQ(fresh.ImageIndex(), -1);
}

// A label note with the texts "one", "two", "three"; the last two share the name "pair".
struct LabelNoteFixture : ::testing::Test {
    void SetUp() override
    {
        for (const char* text : {"one", "two", "three"})
            note.Items().Add().Text = QString::fromLatin1(text);
        // Two items share the name "pair" to check that a lookup by name takes the first of them.
        note.Items()[0].Name = QStringLiteral("single");
        note.Items()[1].Name = QStringLiteral("pair");
        note.Items()[2].Name = QStringLiteral("pair");
    }
    TLabelNote note;
};

TEST_F(LabelNoteFixture, OutOfRangeIndexKeepsTextAndIndex)
{
    EXPECT_EQ(note.TextIndex(), -1);
    EXPECT_EQ(note.NameIndex(), QString());
    note.SetTextIndex(0);
    EXPECT_EQ(note.Caption(), QStringLiteral("one"));
    // Unlike TImageNote, -1 does not clear here: every out-of-range index leaves index 0 and its
    // caption untouched.
    for (int bad : {-1, 3, 100}) {
        note.SetTextIndex(bad);
        EXPECT_EQ(note.TextIndex(), 0) << bad;
        EXPECT_EQ(note.Caption(), QStringLiteral("one")) << bad;
    }
}

struct NameCase {
    const char* name;
    int index;
    const char* caption;
};

class LabelNoteName : public LabelNoteFixture, public ::testing::WithParamInterface<NameCase> {};

TEST_P(LabelNoteName, PicksFirstItemOfExactlyThatName)
{
    const NameCase c = GetParam();
    note.SetTextIndex(0);
    note.SetNameIndex(QString::fromLatin1(c.name));
    EXPECT_EQ(note.TextIndex(), c.index);
    EXPECT_EQ(note.Caption(), QString::fromLatin1(c.caption));
}

// Matching is exact and case-sensitive: "pair" picks item 1, while "PAIR", an unknown name and the
// empty name keep index 0.
INSTANTIATE_TEST_SUITE_P(Names, LabelNoteName,
                         ::testing::Values(NameCase{"pair", 1, "two"}, NameCase{"single", 0, "one"},
                                           NameCase{"PAIR", 0, "one"}, NameCase{"none", 0, "one"},
                                           NameCase{"", 0, "one"}));

TEST_F(LabelNoteFixture, NewItemsAreNamedTextN)
{
    // A new label item gets its index-based default as Text, and its Name is left empty.
    EXPECT_EQ(note.Items().Add().Text, QStringLiteral("Text_3"));
    EXPECT_EQ(note.Items()[3].Name, QString());
}

TEST(TransparentLabel, ShowsTheFormThroughUnlessTurnedOff)
{
    QWidget form;
    form.resize(60, 30);
    form.setAutoFillBackground(true);
    QPalette p = form.palette();
    p.setColor(QPalette::Window, Qt::red);
    form.setPalette(p);
    auto* label = new TLabel(&form);
    label->setGeometry(0, 0, 60, 30);
    label->SetColor(Qt::blue);
    // The label is transparent by default, so the red form shows through despite its blue colour;
    // turning transparency off paints the blue.
    EXPECT_TRUE(label->Transparent());
    EXPECT_EQ(At(Shot(form), 30, 15), QColor(Qt::red));
    label->SetTransparent(false);
    EXPECT_EQ(At(Shot(form), 30, 15), QColor(Qt::blue));
}

} // namespace
