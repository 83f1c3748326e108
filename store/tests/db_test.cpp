// The RAII layer over SQLite: typed reads refuse silent conversions, parameters bind by
// position and by number, and an uncommitted transaction never survives its guard.
#include "store/db.hpp"

#include <gtest/gtest.h>

#include "store/tests/test_support.hpp"
#include "store/text.hpp"

using store::db::Db;
using store::db::Tx;

namespace {

Db open_fresh(const store_test::TempDir& dir) {
  auto db = Db::open(dir.file("t.db"));
  EXPECT_TRUE(db) << db.error().message;
  EXPECT_TRUE(db->exec("CREATE TABLE t (a INTEGER, b TEXT, c REAL)"));
  return std::move(*db);
}

}  // namespace

TEST(Db, TypedReadsCheckTheStoredType) {
  store_test::TempDir dir;
  Db db = open_fresh(dir);
  ASSERT_TRUE(db.exec("INSERT INTO t VALUES (NULL, 'x', 2)"));
  auto st = db.prepare("SELECT a, b, c FROM t");
  ASSERT_TRUE(st);
  ASSERT_TRUE(*st->step());
  // NULL read as text or integer is an error; as an optional it is none.
  EXPECT_FALSE(st->text(0));
  EXPECT_FALSE(st->int64(0));
  EXPECT_FALSE(st->opt_int64(0).value().has_value());
  // Text read as a number is an error (the C API would give 0).
  EXPECT_FALSE(st->int64(1));
  EXPECT_FALSE(st->real(1));
  EXPECT_FALSE(st->opt_real(1));
  EXPECT_EQ(st->text(1).value(), "x");
  // An integer in a REAL column reads as a float, but not as text.
  EXPECT_DOUBLE_EQ(st->real(2).value(), 2.0);
  EXPECT_FALSE(st->text(2));
  auto err = st->text(0).error();
  EXPECT_NE(err.message.find("NULL"), std::string::npos) << err.message;
  // A column past the end is an error, not a crash.
  EXPECT_FALSE(st->text(7));
}

TEST(Db, PositionalAndNumberedParameters) {
  store_test::TempDir dir;
  Db db = open_fresh(dir);
  auto ins = db.prepare("INSERT INTO t (a, b, c) VALUES (?, ?, ?)");
  ASSERT_TRUE(ins);
  ASSERT_TRUE(ins->bind_all(int64_t{7}, std::string("it's; DROP TABLE t"), 1.5));
  ASSERT_TRUE(ins->run());
  auto sel = db.prepare("SELECT ?2 || b, a + ?1 FROM t WHERE b = ?2 || '' OR a = ?1");
  ASSERT_TRUE(sel);
  ASSERT_TRUE(sel->bind(1, int64_t{7}));
  ASSERT_TRUE(sel->bind(2, std::string_view("")));
  ASSERT_TRUE(*sel->step());
  EXPECT_EQ(sel->text(0).value(), "it's; DROP TABLE t");
  EXPECT_EQ(sel->int64(1).value(), 14);
  EXPECT_FALSE(*sel->step());
  // Binding past the last parameter fails instead of being ignored.
  EXPECT_FALSE(sel->bind(3, int64_t{1}));
}

TEST(Db, TxRollsBackUnlessCommitted) {
  store_test::TempDir dir;
  Db db = open_fresh(dir);
  {
    auto tx = Tx::begin(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.exec("INSERT INTO t (a) VALUES (1)"));
  }
  EXPECT_TRUE(db.autocommit());
  {
    auto tx = Tx::begin(db);
    ASSERT_TRUE(db.exec("INSERT INTO t (a) VALUES (2)"));
    ASSERT_TRUE(tx->commit());
  }
  auto st = db.prepare("SELECT group_concat(a) FROM t");
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->text(0).value(), "2");
}

TEST(Db, ErrorsCarrySqliteMessages) {
  store_test::TempDir dir;
  Db db = open_fresh(dir);
  auto bad = db.prepare("SELEC 1");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("syntax error"), std::string::npos);
  auto missing = Db::open(dir.file("no/such/folder/x.db"));
  EXPECT_FALSE(missing);
  auto nul = Db::open(std::string("a\0b", 3));
  EXPECT_FALSE(nul);
}

TEST(Text, TrimAndSplit) {
  EXPECT_EQ(store::trim_ws(" \t a b \n"), "a b");
  EXPECT_EQ(store::trim_ws("\xC2\xA0x\xE3\x80\x80"), "x");  // no-break and ideographic spaces
  EXPECT_EQ(store::trim_ws(" \xE2\x80\x83 "), "");
  EXPECT_EQ(store::trim_ws("\xC3\xA9"), "\xC3\xA9");  // é is not white space
  using V = std::vector<std::string>;
  EXPECT_EQ(store::split_list("", ", "), V{});
  EXPECT_EQ(store::split_list("a, b", ", "), (V{"a", "b"}));
  EXPECT_EQ(store::split_list("a, , b, ", ", "), (V{"a", "", "b", ""}));
  EXPECT_EQ(store::split_list("x | y", " | "), (V{"x", "y"}));
}

TEST(Db, CachedStatementsStartFreshForEachHolder) {
  store_test::TempDir dir;
  Db db = open_fresh(dir);
  ASSERT_TRUE(db.exec("INSERT INTO t (a) VALUES (1), (2)"));
  const char* sql = "SELECT a FROM t WHERE a >= ? ORDER BY a";
  {
    auto st = db.cached(sql);
    ASSERT_TRUE(st);
    ASSERT_TRUE((*st)->bind(1, int64_t{1}));
    ASSERT_TRUE((*st)->step().value());  // left half-read on purpose
  }
  // The next holder gets it reset, without the old binding: NULL matches nothing.
  auto st = db.cached(sql);
  EXPECT_FALSE((*st)->step().value());
  (*st)->reset();
  ASSERT_TRUE((*st)->bind(1, int64_t{2}));
  ASSERT_TRUE((*st)->step().value());
  EXPECT_EQ((*st)->int64(0).value(), 2);
}
