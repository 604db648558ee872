// Tests of CDbAddress: which texts name a server, the display form without
// passwords, the URI handed to libpq without memora's own parameter, the
// schema, and masking passwords in messages.
#include "memora/knowledge/dbaddress.h"

#include <gtest/gtest.h>

namespace {

TEST(DbAddressTest, ServerOrFile) {
    struct {
        const char* pszAddress;
        bool bServer;
    } cases[] = {{"postgresql://host/db", true},
                 {"postgres://host/db", true},
                 {"postgresql://", true},
                 {"/home/me/know.mdb", false},
                 {"know.mdb", false},
                 {"POSTGRESQL://host/db", false}, // libpq takes the prefix as written
                 {"postgresql:/host/db", false},
                 {"./postgresql://x", false},
                 {"", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(CDbAddress::IsServerAddress(c.pszAddress), c.bServer) << c.pszAddress;
        EXPECT_EQ(CDbAddress(c.pszAddress).IsServer(), c.bServer) << c.pszAddress;
    }
}

TEST(DbAddressTest, DisplayConnectionAndSchema) {
    struct {
        const char* pszAddress;
        const char* pszDisplay;    // for titles, lists, settings
        const char* pszConnection; // for libpq
        const char* pszSchema;
    } cases[] = {
        {"postgresql://host/db", "postgresql://host/db", "postgresql://host/db", "memora"},
        {"postgresql://ann:s3cret@host:5433/db", "postgresql://ann@host:5433/db",
         "postgresql://ann:s3cret@host:5433/db", "memora"},
        {"postgres://ann@host/db", "postgres://ann@host/db", "postgres://ann@host/db", "memora"},
        {"postgresql://:pw@host/db", "postgresql://host/db", "postgresql://:pw@host/db", "memora"},
        {"postgresql://ann:p@ss/w?rd@host/db", "postgresql://ann@ss/w?rd@host/db",
         "postgresql://ann:p@ss/w?rd@host/db", "memora"}, // the first '@' ends the user part
        {"postgresql://ann:a%40b@host/db", "postgresql://ann@host/db",
         "postgresql://ann:a%40b@host/db", "memora"},
        {"postgresql:///db?host=/run/pg&password=pw&user=ann",
         "postgresql:///db?host=/run/pg&user=ann",
         "postgresql:///db?host=/run/pg&password=pw&user=ann", "memora"},
        {"postgresql://h/db?pass%77ord=pw&sslpassword=key", "postgresql://h/db",
         "postgresql://h/db?pass%77ord=pw&sslpassword=key", "memora"},
        {"postgresql://h/db?PASSWORD=pw&user=ann&SslPassword=key", "postgresql://h/db?user=ann",
         "postgresql://h/db?PASSWORD=pw&user=ann&SslPassword=key", "memora"}, // refused by libpq
        {"postgresql://h/db?schema=team&sslmode=require",
         "postgresql://h/db?schema=team&sslmode=require", "postgresql://h/db?sslmode=require",
         "team"},
        {"postgresql://h/db?sch%65ma=My%20Base", "postgresql://h/db?sch%65ma=My%20Base",
         "postgresql://h/db", "My Base"},
        {"postgresql://h/db?schema=", "postgresql://h/db?schema=", "postgresql://h/db", "memora"},
        {"postgresql://h/db?schema=a&schema=b", "postgresql://h/db?schema=a&schema=b",
         "postgresql://h/db", "b"},
        {"/srv/know:pw@x.mdb", "/srv/know:pw@x.mdb", "/srv/know:pw@x.mdb", "memora"},
    };
    for (const auto& c : cases) {
        CDbAddress address(c.pszAddress);
        EXPECT_EQ(address.GetDisplay(), c.pszDisplay) << c.pszAddress;
        EXPECT_EQ(CDbAddress::ToDisplay(c.pszAddress), c.pszDisplay) << c.pszAddress;
        EXPECT_EQ(address.GetConnectionUri(), c.pszConnection) << c.pszAddress;
        EXPECT_EQ(address.GetSchema(), c.pszSchema) << c.pszAddress;
        EXPECT_EQ(address.GetAddress(), c.pszAddress);
    }
}

TEST(DbAddressTest, MasksPasswordsInMessages) {
    CDbAddress address("postgresql://ann:top%21secret@host/db?sslpassword=keypass");
    EXPECT_EQ(address.Mask("bad token \"top%21secret\" and top!secret, keypass"),
              "bad token \"********\" and ********, ********");
    EXPECT_EQ(address.Mask("connection refused"), "connection refused");
    EXPECT_EQ(CDbAddress("postgresql://ann@host/db").Mask("ann@host"), "ann@host");
}

} // namespace
