/*
 * These tests check EkleYadaGuncelle against the Mongo collection "kayitlar". A map with _id
 * updates only the fields it names. A map without _id is always inserted as a new document. A list
 * is handled element by element and stops at the first element that is not a map, keeping the
 * writes already made. Any other input type is refused with a message naming its type.
 */
#include <gtest/gtest.h>

#include "../platform/mongo/mongo_test_env.hpp"
#include "platform/mongo/collection.hpp"
#include "sistem/zorvan_ctx/zorvan_ctx.hpp"

namespace {

using namespace zorvan::platform;
using zorvan::sistem::zorvan_ctx::EkleYadaGuncelle;
using value::List;
using value::Map;
using value::ObjectId;

class EkleYadaGuncelleTest : public mongo::test::MongoTest {
 protected:
  // Each call makes a new Collection handle on the fixture's client. All tests therefore work on
  // the same "kayitlar" collection.
  mongo::Collection kayitlar() const { return mongo::Collection(client(), "kayitlar"); }
};

TEST_F(EkleYadaGuncelleTest, StopsAtTheFirstElementThatIsNoMapKeepingEarlierWrites) {
  ObjectId id = ObjectId::generate();
  // Element 0 is a map and is written. Element 1 is the string "b", so the error names index 1 and
  // the type string.
  auto sonuc = EkleYadaGuncelle(kayitlar(), List{Map{{"_id", id}, {"a", 1}}, "b"});
  ASSERT_TRUE(sonuc.Hata);
  EXPECT_EQ(*sonuc.Hata, "liste içindeki 1. eleman map değil: string");
  EXPECT_EQ(sonuc.Sonuclar.size(), 1u);
  EXPECT_TRUE(kayitlar().find_one({{"_id", id}, {"a", 1}}));
}

TEST_F(EkleYadaGuncelleTest, DocumentsWithoutIdAreAlwaysNew) {
  for (int i = 0; i < 2; ++i) {
    // The same map without _id is sent twice. Each call reports an upserted_id, so two documents
    // with a = 1 exist afterwards.
    auto sonuc = EkleYadaGuncelle(kayitlar(), Map{{"a", 1}});
    ASSERT_FALSE(sonuc.Hata);
    ASSERT_EQ(sonuc.Sonuclar.size(), 1u);
    EXPECT_TRUE(sonuc.Sonuclar[0].upserted_id);
  }
  EXPECT_EQ(kayitlar().count({{"a", 1}}), 2);
}

TEST_F(EkleYadaGuncelleTest, DocumentWithIdUpdatesOnlyTheNamedFields) {
  ObjectId id = ObjectId::generate();
  kayitlar().insert_one({{"_id", id}, {"a", 1}, {"b", 2}});
  // Only a is named, so b keeps its stored value 2.
  auto sonuc = EkleYadaGuncelle(kayitlar(), Map{{"_id", id}, {"a", 5}});
  ASSERT_FALSE(sonuc.Hata);
  EXPECT_EQ(sonuc.Sonuclar[0].matched, 1);
  auto doc = kayitlar().find_one({{"_id", id}});
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->find("a")->as_int(), 5);
  EXPECT_EQ(doc->find("b")->as_int(), 2);
}

TEST_F(EkleYadaGuncelleTest, OtherInputIsRefusedByItsType) {
  struct Row {
    value::Value veri;
    const char* hata;
  };
  for (const Row& r : {Row{"metin", "desteklenmeyen veri tipi: string"}, Row{42, "desteklenmeyen veri tipi: int64"},
                       Row{nullptr, "desteklenmeyen veri tipi: <nil>"},
                       Row{List{Map{{"a", 1}}, List{}}, "liste içindeki 1. eleman map değil: list"}}) {
    auto sonuc = EkleYadaGuncelle(kayitlar(), r.veri);
    ASSERT_TRUE(sonuc.Hata);
    EXPECT_EQ(*sonuc.Hata, r.hata);
  }
}

}  // namespace
