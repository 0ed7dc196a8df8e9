/*
 * Tests TLanguage: scanning a folder of .lng files, loading one of them by name, looking messages
 * up, and setting a form's widget texts from keys named after the widgets, plus the choice of Qt
 * locale from a language file's name. Each test writes its files into the Language folder of its
 * own TestFolders through Write, then calls ScanLanguages before anything is read, since the scan
 * is what lists and loads them. The scan leaves the last file it could load as the loaded
 * language, and LoadLanguage and Translate work on that state.
 */
#include "controls/TImageButton.h"
#include "controls/TImageNote.h"
#include "controls/TLabel.h"
#include "controls/TLabelNote.h"
#include "controls/TRdImageButton.h"
#include "l10n/QtTranslations.h"
#include "l10n/TLanguage.h"
#include "support/TestEnv.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QMenu>
#include <QPushButton>
#include <QStringConverter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Messages live in the section named by the prefix plus "_M"; M_Tips is present with an empty
// value.
const char* const EnglishText = "[Main]\nDisplayName=English (UK)\n[VKT_M]\nM_Title=Norvik Downloader\nM_Tips=\n";

// German comes as UTF-16 with a byte-order mark, as some translators save it.
QByteArray GermanText()
{
    // CRLF line ends and a non-ASCII letter, so the title check shows both the UTF-16 decoding and
    // the line splitting.
    const QString text = QStringLiteral("[Main]\r\nDisplayName=Deutsch\r\n[VKT_M]\r\nM_Title=Herunterladen für Norvik\r\n");
    // FF FE is the UTF-16 little-endian byte-order mark; the string's code units follow, two bytes
    // each, with no terminator.
    QByteArray bytes("\xFF\xFE", 2);
    bytes += QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    return bytes;
}

class Language : public ::testing::Test {
protected:
    // The Language folder inside this test's own temporary folders.
    QString Dir() const { return folders.Path(QStringLiteral("Language")); }
    void Write(const QString& name, const QByteArray& bytes)
    {
        QDir().mkpath(Dir());
        // An ASSERT in a helper returns only from the helper; the test goes on after a failed
        // write but is still marked failed.
        ASSERT_TRUE(TestFolders::WriteAll(Dir() + QLatin1Char('/') + name, bytes));
    }
    void WriteBoth()
    {
        Write(QStringLiteral("English.lng"), EnglishText);
        Write(QStringLiteral("German.lng"), GermanText());
    }

    TestFolders folders;
    // The prefix picks the sections read: "VKT_M" for messages and "VKT_" plus a form's object
    // name for its widgets.
    TLanguage language{QStringLiteral("VKT")};
};

// With nothing scanned the index is -1 and GetText hands back the caller's default.
TEST_F(Language, NothingLoadedGivesDefaults)
{
    EXPECT_EQ(language.Prefix(), QStringLiteral("VKT"));
    EXPECT_TRUE(language.LanguageDir().endsWith(QStringLiteral("/Language")));
    EXPECT_EQ(language.LanguageIndex(), -1);
    EXPECT_EQ(language.GetText(QStringLiteral("M_Title"), QStringLiteral("Norvik Downloader")),
              QStringLiteral("Norvik Downloader"));
    QDir().mkpath(Dir());
    // A trailing slash is passed on purpose: LanguageDir afterwards equals Dir() without it.
    language.ScanLanguages(Dir() + QLatin1Char('/'));
    EXPECT_EQ(language.LanguageDir(), Dir());
    EXPECT_TRUE(language.Languages().isEmpty());
    // An empty folder lists nothing, so loading fails and the index stays -1.
    EXPECT_FALSE(language.LoadLanguage(QStringLiteral("English")));
    EXPECT_EQ(language.LanguageIndex(), -1);
    EXPECT_TRUE(language.LoadedFile().isEmpty());
}

TEST_F(Language, ScanListsInNameOrderAndLeavesTheLastLoaded)
{
    WriteBoth();
    // Not a .lng file, so it is neither listed nor read despite holding a VKT_M section.
    Write(QStringLiteral("readme.txt"), "[VKT_M]\nM_Title=no\n");
    language.ScanLanguages(Dir());
    EXPECT_EQ(language.Languages(), QStringList({QStringLiteral("English"), QStringLiteral("German")}));
    EXPECT_EQ(language.DisplayNames(), QStringList({QStringLiteral("English (UK)"), QStringLiteral("Deutsch")}));
    // German is last in name order, so the scan leaves it loaded at index 1.
    EXPECT_EQ(language.LanguageIndex(), 1);
    EXPECT_EQ(language.GetText(QStringLiteral("M_Title"), QString()), QStringLiteral("Herunterladen für Norvik"));
}

TEST_F(Language, TwoScansListEveryLanguageTwice)
{
    WriteBoth();
    language.ScanLanguages(Dir());
    // A second scan appends to the lists instead of replacing them, giving English, German,
    // English, German.
    language.ScanLanguages(Dir());
    EXPECT_EQ(language.Languages().size(), 4);
    EXPECT_EQ(language.DisplayNames(), QStringList({QStringLiteral("English (UK)"), QStringLiteral("Deutsch"),
                                                    QStringLiteral("English (UK)"), QStringLiteral("Deutsch")}));
    // The name is found at its first place.
    EXPECT_EQ(language.LanguageIndex(), 1);
}

// One load by name after the scan, with the message, index and file expected afterwards.
struct LoadCase {
    const char* name;
    bool withEnglish;
    const char* expectTitle; // M_Title afterwards
    int expectIndex;
    const char* expectFile; // the loaded file's name
};

class LanguageLoad : public Language, public ::testing::WithParamInterface<LoadCase> {};

// Files: [English.lng,] French.lng and GERMAN.LNG; the scan leaves German loaded.
TEST_P(LanguageLoad, PicksTheFileOrEnglishOrKeepsWhatWasLoaded)
{
    const LoadCase c = GetParam();
    if (c.withEnglish)
        Write(QStringLiteral("English.lng"), EnglishText);
    Write(QStringLiteral("French.lng"), "[VKT_M]\nM_Title=Telechargeur\n");
    Write(QStringLiteral("GERMAN.LNG"), GermanText());
    language.ScanLanguages(Dir());
    // The return value is ignored; the outcome is read from the title, index and loaded file.
    language.LoadLanguage(QString::fromUtf8(c.name));
    EXPECT_EQ(language.GetText(QStringLiteral("M_Title"), QStringLiteral("default")), QString::fromUtf8(c.expectTitle));
    EXPECT_EQ(language.LanguageIndex(), c.expectIndex);
    // The file name keeps its case on disk, so "german" still yields GERMAN.LNG.
    EXPECT_EQ(language.LoadedFile(), Dir() + QLatin1Char('/') + QString::fromUtf8(c.expectFile));
}

// With English listed the order is English 0, French 1, GERMAN 2; "german" matches 2 without case,
// while an unknown or empty name falls back to English at 0. Without English, "Klingon" keeps the
// German the scan loaded (now index 1), and "fRENCH" finds French at 0.
const LoadCase LoadCases[] = {
    {"german", true, "Herunterladen für Norvik", 2, "GERMAN.LNG"},
    {"French", true, "Telechargeur", 1, "French.lng"},
    {"Klingon", true, "Norvik Downloader", 0, "English.lng"},
    {"", true, "Norvik Downloader", 0, "English.lng"},
    {"Klingon", false, "Herunterladen für Norvik", 1, "GERMAN.LNG"},
    {"fRENCH", false, "Telechargeur", 0, "French.lng"},
};

INSTANTIATE_TEST_SUITE_P(Names, LanguageLoad, ::testing::ValuesIn(LoadCases));

TEST_F(Language, MessagesMatchWithoutCaseAndMayBeEmpty)
{
    // The comment line and the key before any section are skipped; the section name and keys match
    // without case, spaces around key and value are trimmed, the first M_Title wins over the later
    // one, and only the first '=' splits key from value.
    Write(QStringLiteral("English.lng"),
          "; a comment\nM_Before=ignored\n[vkt_m]\n  m_title = Norvik  \nM_Tips=\nM_Title=second\nM_Eq=a=b\n");
    language.ScanLanguages(Dir());
    EXPECT_EQ(language.GetText(QStringLiteral("M_TITLE"), QString()), QStringLiteral("Norvik"));
    // A key present with an empty value gives an empty string, not the default.
    EXPECT_EQ(language.GetText(QStringLiteral("M_Tips"), QStringLiteral("default")), QString());
    EXPECT_EQ(language.GetText(QStringLiteral("M_Eq"), QString()), QStringLiteral("a=b"));
    EXPECT_EQ(language.GetText(QStringLiteral("M_Before"), QStringLiteral("default")), QStringLiteral("default"));
    EXPECT_EQ(language.GetText(QStringLiteral("M_Missing"), QStringLiteral("default")), QStringLiteral("default"));
    // ReadText names the section itself; the key still matches without case.
    EXPECT_EQ(language.ReadText(QStringLiteral("VKT_M"), QStringLiteral("M_TIPS"), QStringLiteral("x")), QString());
}

TEST_F(Language, FileWithOnlyMainListsItsNameAndGivesDefaults)
{
    // A file with only [Main] is still listed by its display name and loaded, but every message
    // falls back to its default.
    Write(QStringLiteral("Dutch.lng"), "[Main]\nDisplayName=Nederlands\n");
    language.ScanLanguages(Dir());
    EXPECT_EQ(language.DisplayNames(), QStringList({QStringLiteral("Nederlands")}));
    EXPECT_EQ(language.LanguageIndex(), 0);
    EXPECT_EQ(language.GetText(QStringLiteral("M_Title"), QStringLiteral("default")), QStringLiteral("default"));
}

TEST_F(Language, ScanPassesFilesItCannotLoadWithoutHanging)
{
    // The pipe and the dangling link sort around English; the scan must neither block on the pipe
    // nor fail on the link.
    Write(QStringLiteral("English.lng"), EnglishText);
    // A pipe would block a reader for ever; a dangling link cannot be read at all.
    ASSERT_EQ(mkfifo(QFile::encodeName(Dir() + QStringLiteral("/Pipe.lng")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(Dir() + QStringLiteral("/gone"), Dir() + QStringLiteral("/Broken.lng")));
    language.ScanLanguages(Dir());
    EXPECT_EQ(language.Languages(),
              QStringList({QStringLiteral("Broken"), QStringLiteral("English"), QStringLiteral("Pipe")}));
    // Their own names, never another language's display name.
    EXPECT_EQ(language.DisplayNames(),
              QStringList({QStringLiteral("Broken"), QStringLiteral("English (UK)"), QStringLiteral("Pipe")}));
    // Pipe is last in name order but cannot be loaded, so English stays the loaded language.
    EXPECT_EQ(language.LanguageIndex(), 1);
    EXPECT_EQ(language.GetText(QStringLiteral("M_Title"), QString()), QStringLiteral("Norvik Downloader"));
}

// A form with one widget of every kind the translation knows.
class LanguageTranslate : public Language {
protected:
    // Builds one named widget per kind that Translate handles; each name matches a key in the file
    // written below, except the ones that test a missing key.
    void SetUp() override
    {
        form.setObjectName(QStringLiteral("frmDownloader"));
        form.setWindowTitle(QStringLiteral("design title"));
        // The file spells this key "CAPTION", so the match must ignore case.
        Make<TLabel>("lbl_Cancel")->setText(QStringLiteral("Cancel"));
        // lbl_Empty gets an empty value and must be cleared; lbl_Missing has no key and must keep
        // its design text.
        Make<QLabel>("lbl_Empty")->setText(QStringLiteral("not empty"));
        Make<QLabel>("lbl_Missing")->setText(QStringLiteral("design"));
        Make<QPushButton>("btnOk")->setText(QStringLiteral("OK"));
        Make<QCheckBox>("chkAgain");
        Make<QGroupBox>("grpBox");
        auto* menu = Make<QMenu>("mnuTray");
        auto* action = new QAction(QStringLiteral("Open"), menu);
        action->setObjectName(QStringLiteral("mniOpen"));
        auto* tabs = Make<QTabWidget>("pgcMain");
        auto* page = new QWidget;
        page->setObjectName(QStringLiteral("tabFirst"));
        tabs->addTab(page, QStringLiteral("first"));
        auto* combo = Make<QComboBox>("cmbKind");
        combo->addItems({QStringLiteral("a"), QStringLiteral("b")});
        auto* tree = Make<QTreeWidget>("tvTree");
        auto* root = new QTreeWidgetItem(tree, {QStringLiteral("root")});
        new QTreeWidgetItem(root, {QStringLiteral("child")});
        new QTreeWidgetItem(tree, {QStringLiteral("second")});
        auto* table = Make<QTableWidget>("lvFiles");
        table->setColumnCount(2);
        table->setHorizontalHeaderLabels({QStringLiteral("c0"), QStringLiteral("c1")});
        auto* labelNote = Make<TLabelNote>("lnState");
        // Only Items[0] has a key; the second item keeps the text Add gave it, which the test
        // expects to be "Text_1".
        labelNote->Items().Add();
        labelNote->Items().Add();
        // Both notes have a Hint key, but only the one showing hints takes it; imgQuiet's hint
        // stays empty.
        Make<TImageNote>("imgShown")->SetShowHint(true);
        Make<TImageNote>("imgQuiet");
        auto* rd = Make<TRdImageButton>("rdBtn");
        rd->SetShowHint(true);
        // Its Caption key is applied only once SetTranslateImageButtons(true) has been called.
        Make<TImageButton>("btnClose")->SetCaption(QStringLiteral("x"));

        // The section name is upper case while the form is "frmDownloader", so sections also match
        // without case. Tree items are counted depth first: Items[0] root, [1] its child, [2] the
        // second top item. The pnlInner section serves the test of a non-window widget.
        Write(QStringLiteral("English.lng"), R"([VKT_FRMDOWNLOADER]
frmDownloader.Caption=Downloader
lbl_Cancel.CAPTION=Abort
lbl_Empty.Caption=
btnOk.Caption=Fine
chkAgain.Caption=Again
grpBox.Caption=Group
mnuTray.Caption=Tray
mniOpen.Caption=Show
tabFirst.Caption=First page
cmbKind.Items[1].Caption=B
tvTree.Items[0].Caption=Root
tvTree.Items[1].Caption=Child
tvTree.Items[2].Caption=Second
lvFiles.Columns[1].Caption=Size
lnState.Items[0].Caption=Idle
imgShown.Hint=shown hint
imgQuiet.Hint=quiet hint
rdBtn.Caption=Expand
rdBtn.Hint=rd hint
btnClose.Caption=Close
[VKT_pnlInner]
pnlInner.Caption=not a form
)");
        // English is the only file, so the scan leaves it loaded.
        language.ScanLanguages(Dir());
    }

    template <class T>
    T* Make(const char* name)
    {
        // Parented to the form, so findChild reaches it and the form deletes it.
        auto* w = new T(&form);
        w->setObjectName(QString::fromLatin1(name));
        return w;
    }
    template <class T>
    T* Find(const char* name)
    {
        return form.findChild<T*>(QString::fromLatin1(name));
    }

    QWidget form;
};

TEST_F(LanguageTranslate, SetsTheTextOfEveryKnownKind)
{
    language.Translate(&form);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Downloader"));
    EXPECT_EQ(Find<QLabel>("lbl_Cancel")->text(), QStringLiteral("Abort"));
    EXPECT_EQ(Find<QLabel>("lbl_Empty")->text(), QString());
    EXPECT_EQ(Find<QLabel>("lbl_Missing")->text(), QStringLiteral("design"));
    EXPECT_EQ(Find<QPushButton>("btnOk")->text(), QStringLiteral("Fine"));
    EXPECT_EQ(Find<QCheckBox>("chkAgain")->text(), QStringLiteral("Again"));
    EXPECT_EQ(Find<QGroupBox>("grpBox")->title(), QStringLiteral("Group"));
    EXPECT_EQ(Find<QMenu>("mnuTray")->title(), QStringLiteral("Tray"));
    EXPECT_EQ(form.findChild<QAction*>(QStringLiteral("mniOpen"))->text(), QStringLiteral("Show"));
    EXPECT_EQ(Find<QTabWidget>("pgcMain")->tabText(0), QStringLiteral("First page"));
    auto* combo = Find<QComboBox>("cmbKind");
    EXPECT_EQ(combo->itemText(0), QStringLiteral("a"));
    EXPECT_EQ(combo->itemText(1), QStringLiteral("B"));
    auto* tree = Find<QTreeWidget>("tvTree");
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("Root"));
    EXPECT_EQ(tree->topLevelItem(0)->child(0)->text(0), QStringLiteral("Child"));
    EXPECT_EQ(tree->topLevelItem(1)->text(0), QStringLiteral("Second"));
    auto* table = Find<QTableWidget>("lvFiles");
    // Column 0 has no key and keeps its header text.
    EXPECT_EQ(table->horizontalHeaderItem(0)->text(), QStringLiteral("c0"));
    EXPECT_EQ(table->horizontalHeaderItem(1)->text(), QStringLiteral("Size"));
    auto* note = Find<TLabelNote>("lnState");
    EXPECT_EQ(note->Items()[0].Text, QStringLiteral("Idle"));
    EXPECT_EQ(note->Items()[1].Text, QStringLiteral("Text_1"));
    EXPECT_EQ(Find<TImageNote>("imgShown")->Hint(), QStringLiteral("shown hint"));
    EXPECT_EQ(Find<TImageNote>("imgQuiet")->Hint(), QString());
    EXPECT_EQ(Find<TRdImageButton>("rdBtn")->Caption(), QStringLiteral("Expand"));
    EXPECT_EQ(Find<TRdImageButton>("rdBtn")->Hint(), QStringLiteral("rd hint"));
    // Only one of the programs translates its image buttons.
    EXPECT_EQ(Find<TImageButton>("btnClose")->Caption(), QStringLiteral("x"));
    // Turning image-button translation on and translating again replaces the caption.
    language.SetTranslateImageButtons(true);
    language.Translate(&form);
    EXPECT_EQ(Find<TImageButton>("btnClose")->Caption(), QStringLiteral("Close"));
}

TEST_F(LanguageTranslate, FormWithoutItsCaptionKeyKeepsItsTitle)
{
    // Renaming the form makes Translate read the VKT_frmOther section, which has no
    // frmOther.Caption key.
    form.setObjectName(QStringLiteral("frmOther"));
    Write(QStringLiteral("English.lng"), "[VKT_frmOther]\nlbl_Cancel.Caption=Stop\n");
    // The file was rewritten after the scan, so it is loaded again to take the new text.
    language.LoadLanguage(QStringLiteral("English"));
    language.Translate(&form);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("design title"));
    EXPECT_EQ(Find<QLabel>("lbl_Cancel")->text(), QStringLiteral("Stop"));
}

TEST_F(LanguageTranslate, CaptionKeyOnAWidgetThatIsNoWindowEndsTheWalk)
{
    // pnlInner has a section with a Caption key, but as a child of the form it is no window; its
    // title must stay empty and its label unchanged.
    auto* panel = Make<QWidget>("pnlInner");
    auto* inner = new QLabel(QStringLiteral("inner"), panel);
    inner->setObjectName(QStringLiteral("lbl_Cancel"));
    language.Translate(panel);
    EXPECT_EQ(inner->text(), QStringLiteral("inner"));
    EXPECT_EQ(panel->windowTitle(), QString());
}

TEST_F(LanguageTranslate, UnnamedComponentIsLeftAlone)
{
    // With no object name there is no section to read, so nothing is changed.
    form.setObjectName(QString());
    language.Translate(&form);
    EXPECT_EQ(Find<QLabel>("lbl_Cancel")->text(), QStringLiteral("Cancel"));
}

// The English file the package installs: every message both programs word alike is there, and
// the three each program words for itself are not, so neither takes the other's text.
TEST(ShippedLanguage, EnglishHoldsTheSharedMessagesOnly)
{
    TLanguage language{QStringLiteral("VKT")};
    // Reads the folder in the source tree, whose path the build supplies in NORVIK_SOURCE_DIR.
    language.ScanLanguages(QStringLiteral(NORVIK_SOURCE_DIR "/data/Language"));
    ASSERT_TRUE(language.LoadLanguage(QStringLiteral("English")));
    EXPECT_EQ(language.DisplayNames(), QStringList{QStringLiteral("English")});
    // Messages both programs share must be present and non-empty.
    for (const char* key : {"M_Title", "M_Downloading", "M_Installing", "M_TipInstalling", "M_Speed", "M_DiskIsFull",
                            "M_NetError", "M_MD5Faild"})
        EXPECT_FALSE(language.GetText(QString::fromLatin1(key), QString()).isEmpty()) << key;
    // Messages each program words for itself must be absent, so the caller's default "own" comes
    // back.
    for (const char* key : {"M_Tips", "M_TipDownLoading", "M_AreSure"})
        EXPECT_EQ(language.GetText(QString::fromLatin1(key), QStringLiteral("own")), QStringLiteral("own")) << key;
    // Both forms' Caption keys must be in their own sections.
    for (const char* form : {"frmDownloader", "frmFixpoint"})
        EXPECT_FALSE(language.ReadText(QStringLiteral("VKT_") + QLatin1String(form),
                                       QLatin1String(form) + QStringLiteral(".Caption"), QString())
                         .isEmpty())
            << form;
}

} // namespace

// The locale Qt's own texts are taken from, by the name of a language file.
struct LocaleCase {
    const char* file;
    // The expected QLocale name for the file name in file.
    const char* locale; // QLocale::name() (a bare language takes Qt's main country), "C" when none
};

class QtLocaleOfLanguage : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(QtLocaleOfLanguage, FollowsTheFileName)
{
    // The table shows the match ignores case and spaces, accepts codes such as "de" and "pt_BR",
    // maps plain Portuguese to pt_BR, and gives "C" for unknown or empty names.
    EXPECT_EQ(LocaleOfLanguage(QLatin1String(GetParam().file)).name(), QLatin1String(GetParam().locale));
}

const LocaleCase kLocaleCases[] = {
    {"German", "de_DE"},       {"german", "de_DE"},          {"French", "fr_FR"},
    {"ChineseTraditional", "zh_TW"}, {"Chinese (Simplified)", "zh_CN"}, {"PortugueseBrazil", "pt_BR"},
    {"Portuguese", "pt_BR"},   {"de", "de_DE"},              {"pt_BR", "pt_BR"},
    {"English", "en_US"},      {"Klingonish", "C"},          {"", "C"},
};

// Cases are named by index because file names such as "Chinese (Simplified)" and "" are not valid
// gtest parameter names.
INSTANTIATE_TEST_SUITE_P(Names, QtLocaleOfLanguage, ::testing::ValuesIn(kLocaleCases),
                         [](const auto& info) { return std::to_string(info.index); });
