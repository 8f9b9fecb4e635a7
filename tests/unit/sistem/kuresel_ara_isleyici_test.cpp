// The envelope middleware, driven through the application's chain without
// a network: each case registers one handler behaviour and checks the body.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "platform/web/app.hpp"
#include "platform/web/middleware/recover.hpp"
#include "sistem/zorvan_ctx/zorvan_cevap/kuresel_ara_isleyici.hpp"
#include "sistem/zorvan_ctx/zorvan_cevap/zorvan_cevap.hpp"

namespace {

using namespace zorvan::platform;
using namespace zorvan::sistem::zorvan_ctx;
using zorvan_cevap::ZorvanCevap;

using Behaviour = std::function<web::Result(web::Ctx&, ZorvanCevap&)>;

// Keeps the status, the Content-Type header and the body text; the body is empty when the response
// has no text.
struct Answer {
  int status;
  std::string type;
  std::string body;
};

// The chain order matters: recover is outermost, so exceptions escaping the envelope middleware
// become its plain-text 500. KureselAraIsleyici comes next, so the envelope is placed before it
// runs the handler. Both routes hand the same behaviour that envelope, so wrapped and unwrapped
// paths can be compared.
Answer run(const std::string& method, const std::string& path, Behaviour behaviour) {
  web::App app;
  app.use(web::middleware::recover());
  app.use(zorvan_cevap::KureselAraIsleyici);
  // Stands in for the context step, which creates the envelope.
  app.use([](web::Ctx& ctx) -> web::Result {
    ctx.set_local(zorvan_cevap::kCevapLocal, std::make_shared<ZorvanCevap>());
    return ctx.next();
  });
  app.add("", "/qapiv1/cmd", [behaviour](web::Ctx& ctx) -> web::Result {
    auto cevap = *ctx.local_as<std::shared_ptr<ZorvanCevap>>(zorvan_cevap::kCevapLocal);
    return behaviour(ctx, *cevap);
  });
  app.add("", "/oruv/api-raw/cmd", [behaviour](web::Ctx& ctx) -> web::Result {
    auto cevap = *ctx.local_as<std::shared_ptr<ZorvanCevap>>(zorvan_cevap::kCevapLocal);
    return behaviour(ctx, *cevap);
  });
  web::Request req;
  req.method = method;
  // Only GET and POST are distinguished; any other method is sent as POST with its own method
  // text.
  req.verb = method == "GET" ? boost::beast::http::verb::get : boost::beast::http::verb::post;
  req.set_target(path);
  auto res = app.handle(req);
  return {res.status, res.header("Content-Type"), res.text() ? *res.text() : ""};
}

// Returns no error and touches neither the response nor the envelope, so the body shows the
// envelope's defaults.
web::Result nothing(web::Ctx&, ZorvanCevap&) { return std::nullopt; }

struct Case {
  const char* name;
  Behaviour behaviour;
  int status;
  const char* body;
};

class EnvelopeCases : public ::testing::TestWithParam<Case> {};

// Standard output is captured and thrown away so middleware logging does not mix into the test
// output.
TEST_P(EnvelopeCases, WritesTheCompletedEnvelope) {
  const Case& c = GetParam();
  testing::internal::CaptureStdout();
  Answer a = run("POST", "/qapiv1/cmd", c.behaviour);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(a.status, c.status);
  EXPECT_EQ(a.type, "application/json");
  EXPECT_EQ(a.body, c.body);
}

// HTTP stays 200 while "kodu" carries 201 with its standard text, and unknown 700 gets "Durum
// Bilinmiyor". A 404 set on the response becomes "kodu" with "tamamlandi" false. A handler's own
// JSON is replaced, a set message is kept, and result keys come out sorted.
INSTANTIATE_TEST_SUITE_P(
    KureselAraIsleyici, EnvelopeCases,
    ::testing::Values(
        Case{"nothing_set", nothing, 200,
             R"({"durum":{"kodu":200,"tamamlandi":true,"mesaj":"OK","hata":false,"hatalar":null},"sonuc":null})"},
        Case{"code_201_keeps_http_200",
             [](web::Ctx&, ZorvanCevap& c) -> web::Result {
               c.AyarlaDurumKodu(201);
               return std::nullopt;
             },
             200, R"({"durum":{"kodu":201,"tamamlandi":true,"mesaj":"Created","hata":false,"hatalar":null},"sonuc":null})"},
        Case{"unknown_code",
             [](web::Ctx&, ZorvanCevap& c) -> web::Result {
               c.AyarlaDurumKodu(700);
               return std::nullopt;
             },
             200,
             R"({"durum":{"kodu":700,"tamamlandi":true,"mesaj":"Durum Bilinmiyor","hata":false,"hatalar":null},"sonuc":null})"},
        Case{"http_404",
             [](web::Ctx& ctx, ZorvanCevap&) -> web::Result {
               ctx.res().status = 404;
               return std::nullopt;
             },
             404, R"({"durum":{"kodu":404,"tamamlandi":false,"mesaj":"Not Found","hata":false,"hatalar":null},"sonuc":null})"},
        Case{"own_body_replaced",
             [](web::Ctx& ctx, ZorvanCevap&) -> web::Result {
               ctx.res().send_json(R"({"mine":true})");
               return std::nullopt;
             },
             200, R"({"durum":{"kodu":200,"tamamlandi":true,"mesaj":"OK","hata":false,"hatalar":null},"sonuc":null})"},
        Case{"result_keys_sorted_message_kept",
             [](web::Ctx&, ZorvanCevap& c) -> web::Result {
               c.Durum.Mesaj = "tamam";
               c.Sonuc = value::Map{{"b", 1}, {"a", "x"}};
               return std::nullopt;
             },
             200,
             R"({"durum":{"kodu":200,"tamamlandi":true,"mesaj":"tamam","hata":false,"hatalar":null},"sonuc":{"a":"x","b":1}})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KureselAraIsleyici, HandlerErrorBecomesARecordAndALogLine) {
  testing::internal::CaptureStdout();
  // A returned error is logged with the "Hata Mevcut -->" prefix. HTTP remains 200, and the
  // envelope becomes unfinished and failed, with one record. That record's message names the
  // unmatched path, and the handler's text appears as "sistemMesaji".
  Answer a = run("POST", "/qapiv1/cmd", [](web::Ctx&, ZorvanCevap&) -> web::Result { return web::fail("x"); });
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Hata Mevcut -->x\n");
  EXPECT_EQ(a.status, 200);
  EXPECT_NE(a.body.find(R"("durum":{"kodu":200,"tamamlandi":false,"mesaj":"x","hata":true,"hatalar":[{)"),
            std::string::npos);
  EXPECT_NE(a.body.find(R"("kod":50010000)"), std::string::npos);
  EXPECT_NE(a.body.find(R"("mesaj":"/qapiv1/cmd Adresi Tanımlanmamış","sistemMesaji":"x")"), std::string::npos);
}

TEST(KureselAraIsleyici, RecordsWithCode499AnswerZorvanDurum) {
  Answer a = run("POST", "/qapiv1/cmd", [](web::Ctx&, ZorvanCevap& c) -> web::Result {
    c.Durum.Hatalar.push_back(zorvan_hata::YeniZorvanHataParolaHataliHatasi());
    // With 499, "tamamlandi" stays true while the pushed record makes "hata" true and the message
    // "Zorvan Durum".
    c.AyarlaDurumKodu(499);
    return std::nullopt;
  });
  EXPECT_NE(a.body.find(R"({"durum":{"kodu":499,"tamamlandi":true,"mesaj":"Zorvan Durum","hata":true,"hatalar":[)"),
            std::string::npos)
      << a.body;
}

TEST(KureselAraIsleyici, OnlyPostUnderTheWrappedPrefixes) {
  struct Row {
    const char* method;
    const char* path;
    bool wrapped;
  };
  // Only POST is wrapped, and prefixes are matched case-sensitively. Under /oruv/, the api-raw,
  // admin/filebrowser and api/freecad/render paths stay unwrapped.
  for (const Row& r : {Row{"POST", "/qapiv1/cmd", true}, Row{"POST", "/oruv/x", true},
                       Row{"GET", "/qapiv1/cmd", false}, Row{"POST", "/QAPIV1/cmd", false},
                       Row{"POST", "/oruv/api-raw/cmd", false}, Row{"POST", "/oruv/admin/filebrowser/x", false},
                       Row{"POST", "/oruv/api/freecad/render/x", false}, Row{"POST", "/other", false}}) {
    EXPECT_EQ(zorvan_cevap::SarmalanirMi(r.method, r.path), r.wrapped) << r.method << " " << r.path;
  }
  // Unwrapped routes answer with their own bodies.
  Answer a = run("POST", "/oruv/api-raw/cmd", [](web::Ctx& ctx, ZorvanCevap&) -> web::Result {
    ctx.res().send("raw");
    return std::nullopt;
  });
  EXPECT_EQ(a.body, "raw");
}

TEST(KureselAraIsleyici, FailuresOutsideTheEnvelopeArePlainText500) {
  // A throw escapes the envelope middleware, and recover answers with a 500 carrying the exception
  // text as plain UTF-8.
  Answer thrown = run("POST", "/qapiv1/cmd", [](web::Ctx&, ZorvanCevap&) -> web::Result {
    throw std::runtime_error("patladı");
  });
  EXPECT_EQ(thrown.status, 500);
  EXPECT_EQ(thrown.type, "text/plain; charset=utf-8");
  EXPECT_EQ(thrown.body, "patladı");

  Answer not_json = run("POST", "/qapiv1/cmd", [](web::Ctx&, ZorvanCevap& c) -> web::Result {
    // NaN cannot be written as JSON, so building the envelope fails and the answer is again a
    // plain-text 500.
    c.Sonuc = std::nan("");
    return std::nullopt;
  });
  EXPECT_EQ(not_json.status, 500);
  EXPECT_EQ(not_json.type, "text/plain; charset=utf-8");
}

}  // namespace
