/*
 * Checks that the factories set the type number and the one member that belongs to it, leaving the
 * others at their defaults, and that the free Value functions read a null pointer as those same
 * defaults.
 */
#include <gtest/gtest.h>

#include "menu/GUIElementValue.h"

using namespace ZARNMenu;

TEST(GUIElementValue, FactoriesSetOnlyTheirMember)
{
    struct Case {
        const char* name;
        GUIValuePtr value;
        int32_t type;
        bool b;
        const char* s;
        int32_t i;
        double d;
    };
    // Each row lists what every reader must return: -2.5 has type 4 and reads as false, "" and 0
    // through the other members.
    const Case cases[] = {
        {"empty", GUIElementValue::CreateEmpty(), 0, false, "", 0, 0.0},
        {"bool", GUIElementValue::CreateBool(true), 1, true, "", 0, 0.0},
        {"string", GUIElementValue::CreateString("Grün"), 2, false, "Grün", 0, 0.0},
        {"int", GUIElementValue::CreateInt(7), 3, false, "", 7, 0.0},
        {"double", GUIElementValue::CreateDouble(-2.5), 4, false, "", 0, -2.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stops here on null, as the checks below dereference the value.
        ASSERT_TRUE(c.value);
        EXPECT_EQ(c.value->type, c.type);
        EXPECT_EQ(c.value->GetBool(), c.b);
        EXPECT_EQ(c.value->GetString(), c.s);
        EXPECT_EQ(c.value->intValue, c.i);
        EXPECT_EQ(c.value->GetDouble(), c.d);
    }
}

TEST(GUIElementValue, NoValueReadsAsDefaults)
{
    const GUIValuePtr none;
    EXPECT_FALSE(ValueBool(none));
    EXPECT_EQ(ValueString(none), "");
    EXPECT_EQ(ValueInt(none), 0);
    EXPECT_EQ(ValueDouble(none), 0.0);
    // An empty value is a value: distinct from no value at all.
    EXPECT_NE(GUIElementValue::CreateEmpty(), none);
}
