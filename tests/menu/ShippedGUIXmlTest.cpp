// The menu definition that ships with the program: it loads without an error, and
// every element that the program addresses by id is there, of the kind whose
// notifications and requests the program uses.
#include <gtest/gtest.h>

#include "MenuTestSupport.h"
#include "core/String.h"
#include "menu/DebugOutput.h"

using namespace ZARNMenu;

namespace {

// Loads the shipped menu/GUI.xml and holds it against a table of the element ids and kinds that
// the program relies on. Problems found while loading arrive as texts through the debug output
// sink, and collect gathers them in this list, which has to be emptied before a load that is
// judged by it. The first test walks the id table and some ids that must stay free; the second
// reads the key codes from the tags of the keyboard buttons. Both clear the shared text table
// before they load.
std::vector<std::string> loadErrors;

void collect(const std::string& text)
{
    loadErrors.push_back(text);
}

// Climbs from this source file: the first parent_path drops the file name, the next two drop menu
// and tests, and menu/GUI.xml is added to what is left. Moving this file to another depth breaks
// the path, and if the compiler was given a relative file name, the test must run from the
// directory that name starts at.
std::filesystem::path shippedMenu()
{
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "menu" / "GUI.xml";
}

// Both ends belong to the range, so a single id is written twice, as in {1006, 1006}.
struct IdRange {
    int32_t first;
    int32_t last;
};

// Kind 0: any kind that can take the focus.
struct KindTable {
    int32_t type;
    std::vector<IdRange> ids;
};

// An element that changes its kind in the menu has to move to the row of its new kind here. Ids of
// neighbouring elements are often split between rows: 1062 and 1063 are under Text, 1064 under
// Choose and 1065 under Group.
const KindTable addressed[] = {
    {GUIElementType::Button,
     {{1006, 1006}, {1015, 1015}, {1023, 1026}, {1032, 1035}, {1045, 1050}, {1054, 1055}, {1057, 1057},
      {1059, 1059}, {1068, 1071}, {1078, 1082}, {1087, 1087}, {1090, 1090}, {1094, 1097}, {1201, 1201},
      {1203, 1203}, {1205, 1205}, {1207, 1207}, {1209, 1209}, {1221, 1222}, {1225, 1227}, {1229, 1229},
      {1278, 1278}, {1286, 1286}, {1290, 1291}, {1297, 1299}, {1304, 1304}, {1309, 1309}, {1311, 1311},
      {1314, 1314}, {1344, 1347}, {1356, 1359}, {1376, 1377}, {1403, 1404}, {1423, 1521}, {1524, 1527},
      {1532, 1532}, {1534, 1535}, {1537, 1539}, {1541, 1541}, {1552, 1556}, {1560, 1562}}},
    {GUIElementType::CheckBox,
     {{1005, 1005}, {1014, 1014}, {1028, 1029}, {1037, 1040}, {1043, 1044}, {1052, 1052}, {1217, 1217},
      {1232, 1234}, {1266, 1274}, {1280, 1280}, {1289, 1289}, {1294, 1296}, {1300, 1300}, {1315, 1316},
      {1379, 1382}, {1384, 1387}, {1389, 1392}, {1419, 1422}, {1542, 1543}, {1546, 1546}, {1548, 1548}}},
    {GUIElementType::Choose,
     {{1009, 1009}, {1053, 1053}, {1064, 1064}, {1066, 1067}, {1083, 1084}, {1216, 1216}, {1218, 1218},
      {1235, 1237}, {1241, 1242}, {1244, 1246}, {1248, 1250}, {1252, 1255}, {1277, 1277}, {1301, 1301},
      {1349, 1350}, {1352, 1352}, {1364, 1365}, {1545, 1545}, {1549, 1550}, {1563, 1563}}},
    {GUIElementType::TextEdit, {{1073, 1077}, {1285, 1285}, {1303, 1303}, {1406, 1406}}},
    {GUIElementType::NumberInt,
     {{1243, 1243}, {1247, 1247}, {1251, 1251}, {1259, 1262}, {1275, 1276}, {1281, 1283}, {1302, 1302},
      {1305, 1306}, {1310, 1310}, {1332, 1339}, {1360, 1363}, {1366, 1375}, {1405, 1405}, {1407, 1411},
      {1530, 1531}}},
    {GUIElementType::NumberFloat, {{1317, 1317}, {1320, 1325}}},
    {GUIElementType::Group,
     {{1030, 1030}, {1060, 1060}, {1065, 1065}, {1215, 1215}, {1230, 1230}, {1238, 1240}, {1263, 1265},
      {1287, 1287}, {1319, 1319}, {1340, 1343}, {1529, 1529}}},
    {GUIElementType::Draw,
     {{1231, 1231}, {1256, 1258}, {1292, 1293}, {1326, 1326}, {1351, 1351}, {1402, 1402}, {1522, 1522},
      {1528, 1528}, {1547, 1547}}},
    {GUIElementType::Text,
     {{1062, 1063}, {1086, 1086}, {1089, 1089}, {1200, 1200}, {1202, 1202}, {1204, 1204}, {1206, 1206},
      {1208, 1208}, {1210, 1214}, {1220, 1220}, {1224, 1224}, {1308, 1308}, {1313, 1313}, {1523, 1523}}},
    {0, {{1061, 1061}, {1328, 1331}}},
};

}  // namespace

TEST(ShippedGUIXml, LoadsWithoutErrorAndHoldsEveryAddressedElement)
{
    GUITextTable::Instance().Clear();
    loadErrors.clear();
    // The sink is replaced for the load only and put back before the first assertion, so a failing
    // ASSERT cannot leave collect installed for other tests.
    DebugOutputSink previous = SetDebugOutputSink(&collect);
    GUIManager manager;
    const HRESULT status = manager.Load(shippedMenu());
    SetDebugOutputSink(previous);

    EXPECT_EQ(status, HResultFalse);
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(loadErrors.empty()) << loadErrors.front();
    EXPECT_EQ(manager.GetRoot()->GetTitle(), GetGUIText("MainMenu"));
    EXPECT_NE(manager.GetRoot()->GetTitle(), "Main");  // the element section was read to its end

    for (const KindTable& table : addressed) {
        for (const IdRange& range : table.ids) {
            for (int32_t id = range.first; id <= range.last; ++id) {
                GUIElementPtr element = manager.FindElement(id);
                // An ASSERT, because the element is dereferenced next: the first missing id ends
                // the test, while a wrong kind is reported and the walk goes on.
                ASSERT_TRUE(element) << "element " << id << " missing";
                if (table.type != 0) {
                    EXPECT_EQ(element->GetType(), table.type) << "element " << id;
                }
                // A hidden element need not take the focus now; a visible one that cannot is an
                // error.
                EXPECT_TRUE(element->IsFocusable(ScopeAll, GUIRelation::Self) || !element->IsVisible())
                    << "element " << id << " cannot be reached";
            }
        }
    }
    // Ids that the program hands out itself stay free: the trace-level choices from
    // 1100, the VR back button, the run-time elements.
    for (int32_t id = 1100; id < 1200; ++id)
        EXPECT_EQ(manager.FindElement(id), nullptr) << id;
    EXPECT_EQ(manager.FindElement(1544), nullptr);
    // Only the first id of the run-time range is probed.
    EXPECT_EQ(manager.FindElement(FirstRunTimeElementId), nullptr);
    // The trace-level choices follow these anchors on the trace pages.
    for (int32_t anchor : {1095, 1096, 1097})
        EXPECT_EQ(manager.FindElement(anchor)->GetRelative(GUIRelation::Next), nullptr) << anchor;
}

TEST(ShippedGUIXml, KeyboardButtonsCarryTheirKeyCodes)
{
    GUITextTable::Instance().Clear();
    GUIManager manager;
    ASSERT_EQ(manager.Load(shippedMenu()), HResultFalse);
    // Stops at 1520, one short of the button range in the table above: 1521 is not required to
    // carry a tag.
    for (int32_t id = 1423; id <= 1520; ++id) {
        GUIValuePtr tag = manager.FindElement(id)->GetTag();
        ASSERT_TRUE(tag) << id;
        // A tag may hold several codes separated by commas. Each piece has to parse as a number by
        // itself; its value is not checked.
        for (const std::string& piece : Split(tag->stringValue, ',')) {
            int32_t code = 0;
            EXPECT_TRUE(ParseNumber(piece, code)) << id << ": " << piece;
        }
    }
}
