/*
 * Checks the session helpers: pulling a cookie value from a Cookie header, building the Set-Cookie
 * text from a default SessionConfig, and round-tripping session data through its encoded form.
 */
#include <gtest/gtest.h>

#include "sistem/zorvan_mongo/session.hpp"

namespace {

using namespace zorvan::sistem::zorvan_mongo;
namespace value = zorvan::platform::value;

TEST(SessionCookie, FindsTheNamedCookie) {
  struct Row {
    const char* header;
    const char* sid;
  };
  // Only an exact cookie name matches, and surrounding double quotes are removed. A missing or
  // empty value gives an empty string.
  for (const Row& r : {Row{"sid=abc", "abc"}, Row{"a=1; sid=abc; b=2", "abc"}, Row{"a=1;sid=\"abc\"", "abc"},
                       Row{"xsid=abc", ""}, Row{"", ""}, Row{"sid", ""}, Row{"sid=", ""}}) {
    EXPECT_EQ(cookie_value(r.header, "sid"), r.sid) << r.header;
  }
}

TEST(SessionCookie, CarriesTheSessionAttributes) {
  auto expires = std::chrono::system_clock::from_time_t(1700000000);
  std::string c = session_cookie(SessionConfig{}, "id-1", expires);
  EXPECT_EQ(c, "sid=id-1; Path=/; Max-Age=86400; Expires=Tue, 14 Nov 2023 22:13:20 GMT; Secure; HttpOnly; SameSite=Lax");
}

TEST(SessionData, KeepsTextsNullBytesAndMaps) {
  value::Map data{{"aktifKullaniciID", "65a1b2c3d4e5f60718293a4b"},
                  {"cikis", nullptr},
                  {"test", value::Binary{std::string("{\"Test\":\"Deneme\"}\0x", 19), 0}},
                  {"harita", value::Map{{"a", value::List{1, "b"}}}}};
  EXPECT_EQ(decode_session_data(encode_session_data(data)), data);
}

TEST(SessionData, RefusesBytesThatAreNoDocument) {
  // Both text that is no encoded document and empty input raise SessionLoadError rather than
  // giving an empty map.
  EXPECT_THROW(decode_session_data("not a document"), SessionLoadError);
  EXPECT_THROW(decode_session_data(""), SessionLoadError);
}

}  // namespace
