#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <new>

#include "app/ipc_gateway.h"
#include "test_support.h"

// Watches memory given back to the heap on this thread for a text: a secret
// must be zeroed before its memory is released.
namespace freed_watch {
thread_local const std::string* text = nullptr;
thread_local bool seen = false;

void check(void* p) {
  if (text == nullptr || p == nullptr) return;
  std::size_t n = malloc_usable_size(p);
  if (memmem(p, n, text->data(), text->size()) != nullptr) seen = true;
}
}  // namespace freed_watch

void operator delete(void* p) noexcept {
  freed_watch::check(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  freed_watch::check(p);
  std::free(p);
}

namespace corvinhall {
namespace {

class Gateway : public ::testing::Test {
 protected:
  Gateway() : gateway_(t_.context.access, t_.dispatcher, "k3y") {}

  IpcResponse send(const std::string& path, const std::string& body, std::map<std::string, std::string> headers,
                   std::string window = "main", AccessList::Origin origin = AccessList::Origin::Local) {
    std::promise<IpcResponse> p;
    auto f = p.get_future();
    gateway_.handle(IpcRequest{path, std::move(headers), Bytes(body.begin(), body.end()), std::move(window), origin},
                    [&p](IpcResponse r) { p.set_value(std::move(r)); });
    return f.get();
  }
  static Json json_of(const IpcResponse& r) { return Json::parse(r.body.begin(), r.body.end()); }

  test::TempDir dir_;
  test::TestApp t_{dir_.path()};
  IpcGateway gateway_;
};

const std::map<std::string, std::string> kJson = {{"x-corvinhall-key", "k3y"}, {"content-type", "application/json"}};

TEST_F(Gateway, RefusesRequestsWithoutTheRunKey) {
  for (const auto& headers : std::vector<std::map<std::string, std::string>>{
           {}, {{"x-corvinhall-key", "wrong"}}, {{"x-corvinhall-key", "k3y "}}, {{"x-corvinhall-key", ""}}}) {
    auto r = send("/__ipc/version", "{}", headers);
    EXPECT_EQ(r.status, 403);
  }
}

TEST_F(Gateway, ChecksTheAccessListBeforeTheDispatcher) {
  struct Case {
    const char* path;
    std::string window;
    AccessList::Origin origin;
    int status;
    Json body;
  };
  const Case cases[] = {
      {"/__ipc/version", "main", AccessList::Origin::Local, 200, "1.0.0"},
      {"/__ipc/listen", "main", AccessList::Origin::Local, 200, Json()},
      {"/__ipc/import_picked", "main", AccessList::Origin::Local, 200, nullptr},
      {"/__ipc/Import_picked", "main", AccessList::Origin::Local, 403, "Command Import_picked not allowed by ACL"},
      {"/__ipc/plugin:dialog|open", "main", AccessList::Origin::Local, 403,
       "Command plugin:dialog|open not allowed by ACL"},
      {"/__ipc/import_picked", "other", AccessList::Origin::Local, 403, "Command import_picked not allowed by ACL"},
      {"/__ipc/import_picked", "main", AccessList::Origin::Remote, 403, "Command import_picked not allowed by ACL"},
      {"/__other", "main", AccessList::Origin::Local, 404, "not found"},
  };
  for (const auto& c : cases) {
    auto r = send(c.path, "{}", kJson, c.window, c.origin);
    EXPECT_EQ(r.status, c.status) << c.path;
    if (!c.body.is_null() || c.status != 200) EXPECT_EQ(json_of(r), c.body) << c.path;
  }
}

TEST_F(Gateway, ReadsJsonOrRawBodiesByContentType) {
  // A raw body where JSON arguments are expected is refused by the argument reader.
  auto raw = send("/__ipc/import_read", "abc",
                  {{"x-corvinhall-key", "k3y"}, {"content-type", "application/octet-stream"}});
  EXPECT_EQ(raw.status, 400);
  EXPECT_EQ(json_of(raw), "command import_read expected a value for key offset but the IPC call used a bytes payload");

  auto bad_json = send("/__ipc/import_read", "{not json", kJson);
  EXPECT_EQ(bad_json.status, 400);

  // Nothing picked: the command's own error as {"code", "message"}.
  auto read = send("/__ipc/import_read", R"({"offset":0,"length":1})", kJson);
  EXPECT_EQ(read.status, 400);
  EXPECT_EQ(json_of(read), (Json{{"code", "import"}, {"message", "Choose the backup file first."}}));
}

TEST_F(Gateway, AnswersRawBytesAsARawBody) {
  auto file = dir_.path() / "b.corvinhall";
  { std::ofstream(file) << "0123456789"; }
  t_.fakes.dialogs.answer_file(file);
  auto picked = send("/__ipc/import_pick", "{}", kJson);
  ASSERT_EQ(picked.status, 200) << std::string(picked.body.begin(), picked.body.end());
  // Members in their documented order, not sorted.
  EXPECT_EQ(std::string(picked.body.begin(), picked.body.end()),
            R"({"name":"b.corvinhall","folder":")" + dir_.path().filename().string() + R"(","size":10})");
  auto read = send("/__ipc/import_read", R"({"offset":2,"length":3})", kJson);
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(read.content_type, "application/octet-stream");
  EXPECT_EQ(std::string(read.body.begin(), read.body.end()), "234");
}

TEST(RequestJson, ParsesAsTheJsonReaderDoes) {
  const std::string bodies[] = {
      "{}",
      "[]",
      "5",
      R"("text")",
      R"({"b":1,"a":2})",  // members keep their order
      R"({"a":1,"a":2})",
      R"({"sql":"SELECT ?","params":[1,-2,18446744073709551615,-9223372036854775808,1.5,1e3,true,false,null,"x",{"stagedFile":"f.enc"},[[]]]})",
      R"({"text":"caf\u00e9 \ud83d\ude00 \"q\" \\ \n"})",
      "{\"text\":\"pl\xc3\xa4in UTF-8\"}",
      " \t\n{ \"a\" : [ 1 , 2 ] }\n",
  };
  for (const auto& b : bodies) {
    auto got = parse_request_json(as_bytes(b));
    ASSERT_TRUE(got) << b;
    EXPECT_EQ(got->dump(), Json::parse(b).dump()) << b;
  }
  const std::string refused[] = {
      "", "{not json", "[1,]", "{\"a\":1,}", "{} x", R"("\ud800")", "\"\xff\"", "{\"a\"}", "nul", "[1 2]",
  };
  for (const auto& b : refused) EXPECT_FALSE(parse_request_json(as_bytes(b))) << b;
}

TEST(RequestJson, DeepNestingNeitherCrashesNorIsCutShort) {
  constexpr std::size_t kDepth = 200000;
  std::string body = std::string(kDepth, '[') + std::string(kDepth, ']');
  auto got = parse_request_json(as_bytes(body));
  ASSERT_TRUE(got);
  const Json* v = &*got;
  std::size_t depth = 0;
  while (v->is_array() && !v->empty()) {
    v = &(*v)[0];
    ++depth;
  }
  EXPECT_EQ(depth, kDepth - 1);
}

TEST(RequestJson, LeavesNoCopyOfASecretInReleasedMemory) {
  const std::string secret = "correct horse battery staple, long enough for the heap";
  const std::string bodies[] = {
      R"({"text":")" + secret + R"("})",
      R"({"other":"x","text":")" + secret + R"(","more":[1,2,3]})",
      R"({"a":1,"b":2,"c":3,"d":4,"params":["x",")" + secret + R"(",1,2,3,4,5,6,7,8,9,{"e":")" + secret +
          R"("}],"f":5,"g":6,"h":7})",
  };
  for (const auto& b : bodies) {
    Bytes body(b.begin(), b.end());
    freed_watch::seen = false;
    freed_watch::text = &secret;
    auto parsed = parse_request_json(body);
    freed_watch::text = nullptr;
    ASSERT_TRUE(parsed) << b;
    EXPECT_EQ(parsed->dump(), Json::parse(b).dump());
    EXPECT_FALSE(freed_watch::seen) << "a copy of the secret was released unwiped: " << b;
  }
}

}  // namespace
}  // namespace corvinhall
