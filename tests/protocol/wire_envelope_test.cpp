#include <gtest/gtest.h>

#include <initializer_list>
#include <thread>

#include "protocol/framework_records_wire.h"
#include "protocol/provider_records.h"
#include "protocol/rpc/encoding/envelope_records.h"
#include "protocol/rpc/encoding/test_util.h"
#include "support/status_matchers.h"

namespace mireval::rpc::testing {
namespace {

// One stream carrying several calls: each header and body decodes in order,
// definitions are sent once, and the stream ends cleanly afterwards.
TEST(EnvelopeTest, HeadersAndBodiesOnOneStream) {
  TypeRegistry registry;
  MemoryConn conn;
  Encoder enc(&conn, &registry);
  ASSERT_OK(enc.Encode(Request{"Plugin.Validate", 1}));
  ResourceProviderValidateResponse body;
  body.Warnings = {"w1"};
  body.Errors.push_back(std::make_unique<BasicError>(BasicError{"bad"}));
  ASSERT_OK(enc.Encode(body));
  ASSERT_OK(enc.Encode(Response{"Plugin.Validate", 1, "boom"}));
  ASSERT_OK(enc.Encode(EmptyRecord{}));
  ASSERT_OK(enc.Encode(Request{"Control.Quit", 2}));
  ASSERT_OK(enc.Encode(true));

  MemoryConn in(conn.written());
  in.set_max_read(3);  // tiny reads must not matter
  Decoder dec(&in);
  Request req;
  ASSERT_OK(dec.Decode(&req));
  EXPECT_EQ(req.ServiceMethod, "Plugin.Validate");
  EXPECT_EQ(req.Seq, 1u);
  ResourceProviderValidateResponse got;
  ASSERT_OK(dec.Decode(&got));
  EXPECT_EQ(got.Warnings, std::vector<std::string>{"w1"});
  ASSERT_EQ(got.Errors.size(), 1u);
  ASSERT_NE(got.Errors[0], nullptr);
  EXPECT_EQ(got.Errors[0]->Message, "bad");
  Response resp;
  ASSERT_OK(dec.Decode(&resp));
  EXPECT_EQ(resp.Error, "boom");
  EXPECT_EQ(resp.Seq, 1u);
  EmptyRecord empty;
  ASSERT_OK(dec.Decode(&empty));
  ASSERT_OK(dec.Skip());  // a header the caller does not want
  bool quit = false;
  ASSERT_OK(dec.Decode(&quit));
  EXPECT_TRUE(quit);
  Status end = dec.Decode(&req);
  EXPECT_TRUE(end.end_of_stream()) << end.message();
}

// An error body (an empty record) can be decoded into, or skipped by, a
// reader expecting the method's reply record.
TEST(EnvelopeTest, EmptyRecordDecodesIntoAnyReply) {
  EncodeFixture f;
  Bytes bytes = f.Encode(EmptyRecord{});
  ResourceProviderApplyResponse reply;
  ASSERT_OK(DecodeBytes(bytes, &reply));
  EXPECT_EQ(reply.State, nullptr);
  EXPECT_EQ(reply.Error, nullptr);
}

TEST(EnvelopeTest, AbsentReferencesAreNotSentAndPresentOnesArrive) {
  ResourceProviderConfigureResponse none, none_back;
  ASSERT_OK(RoundTrip(none, &none_back));
  EXPECT_EQ(none_back.Error, nullptr);

  ResourceProviderConfigureResponse err, err_back;
  err.Error = std::make_unique<BasicError>();  // present even with an empty message
  ASSERT_OK(RoundTrip(err, &err_back));
  ASSERT_NE(err_back.Error, nullptr);
  EXPECT_EQ(err_back.Error->Message, "");
}

TEST(EnvelopeTest, AbsentReferenceInAListFailsToEncode) {
  TypeRegistry registry;
  MemoryConn conn;
  Encoder enc(&conn, &registry);
  ResourceProviderValidateResponse body;
  body.Errors.push_back(nullptr);
  Status s = enc.Encode(body);
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.message().find("absent reference"), std::string::npos) << s.message();
}

// Messages longer than the decoder's read-ahead, arriving in pieces of
// every size, decode exactly.
TEST(EnvelopeTest, LargeMessagesAcrossManyReads) {
  framework::ResourceConfig c;
  c.Raw = std::map<std::string, Value>{{"big", Value::String(std::string(300000, 'b'))},
                                       {"small", Value::Int(1)}};
  EncodeFixture f;
  Bytes stream = Concat({f.Encode(c), f.Encode(Request{"After.Big", 9})});
  for (size_t piece : std::initializer_list<size_t>{0, 1, 1000, 4095, 4097, 65536}) {
    MemoryConn conn(stream);
    conn.set_max_read(piece);
    Decoder dec(&conn);
    framework::ResourceConfig back;
    ASSERT_OK(dec.Decode(&back));
    EXPECT_TRUE(*back.Raw == *c.Raw) << piece;
    Request r;
    ASSERT_OK(dec.Decode(&r));
    EXPECT_EQ(r.ServiceMethod, "After.Big") << piece;
  }
}

// Encoders and decoders serialise their own use: values written from
// several threads arrive whole.
TEST(EnvelopeTest, ConcurrentEncodesStayWhole) {
  TypeRegistry registry;
  MemoryConn conn;
  Encoder enc(&conn, &registry);
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&enc, t] {
      for (int i = 0; i < kEach; ++i) {
        ResourceProviderValidateResponse body;
        body.Warnings = {"thread " + std::to_string(t), std::to_string(i)};
        EXPECT_OK(enc.Encode(body));
      }
    });
  }
  for (auto& th : threads) th.join();
  MemoryConn in(conn.written());
  Decoder dec(&in);
  std::map<std::string, int> per_thread;
  for (int i = 0; i < kThreads * kEach; ++i) {
    ResourceProviderValidateResponse body;
    ASSERT_OK(dec.Decode(&body));
    ASSERT_EQ(body.Warnings.size(), 2u);
    ++per_thread[body.Warnings[0]];
  }
  EXPECT_EQ(per_thread.size(), static_cast<size_t>(kThreads));
  for (const auto& [name, count] : per_thread) EXPECT_EQ(count, kEach) << name;
  EXPECT_TRUE(dec.Skip().end_of_stream());
}

}  // namespace
}  // namespace mireval::rpc::testing
