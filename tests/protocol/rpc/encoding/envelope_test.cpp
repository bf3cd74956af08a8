#include <gtest/gtest.h>

#include "protocol/rpc/encoding/envelope_records.h"
#include "protocol/rpc/encoding/provider_records.h"
#include "protocol/rpc/encoding/test_util.h"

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

}  // namespace
}  // namespace mireval::rpc::testing
