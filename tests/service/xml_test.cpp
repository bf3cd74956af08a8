#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/records.h"
#include "support/hostile_documents.h"
#include "support/status_matchers.h"

namespace mireval::service {
namespace {

constexpr const char* kEmptyPost =
    "<instance><id></id><name></name><software_id></software_id><resource_id></resource_id>"
    "<region_id></region_id><instance_type_id></instance_type_id><isolated></isolated>"
    "<key_pair_id></key_pair_id><disable_autostop></disable_autostop>"
    "<opened_port></opened_port></instance>";

TEST(EncodeInstancePostTest, EmptyRecordWritesEveryElementInOrder) {
  EXPECT_EQ(kEmptyPost, EncodeInstancePost(InstancePost{}));
}

TEST(EncodeInstancePostTest, EachFieldGoesIntoItsOwnElement) {
  InstancePost post;
  post.Id = "1";
  post.Name = "2";
  post.SoftwareId = "3";
  post.ResourceId = "4";
  post.RegionId = "5";
  post.InstanceTypeId = "6";
  post.Isolated = "7";
  post.KeyPairId = "8";
  post.DisableAutostop = "9";
  post.OpenedPort = "10";
  EXPECT_EQ(
      "<instance><id>1</id><name>2</name><software_id>3</software_id><resource_id>4"
      "</resource_id><region_id>5</region_id><instance_type_id>6</instance_type_id>"
      "<isolated>7</isolated><key_pair_id>8</key_pair_id><disable_autostop>9"
      "</disable_autostop><opened_port>10</opened_port></instance>",
      EncodeInstancePost(post));
}

TEST(EscapeXmlTextTest, Table) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  } cases[] = {
      {"markup characters", "a<b&c\"d'e>f", "a&lt;b&amp;c&#34;d&#39;e&gt;f"},
      {"tab, line feed, carriage return", "a\tb\nc\rd", "a&#x9;b&#xA;c&#xD;d"},
      {"other control characters",
       std::string("a\x01"
                   "b\x1f"
                   "c\0d",
                   7),
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"
       "c\xEF\xBF\xBD"
       "d"},
      {"U+FFFE and U+FFFF", "\xEF\xBF\xBE\xEF\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"valid multi-byte kept", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD"},
      {"DEL and U+0085 are in range", "\x7F\xC2\x85", "\x7F\xC2\x85"},
      {"lone continuation byte", "a\x80z", "a\xEF\xBF\xBDz"},
      {"truncated sequence: one per byte", "a\xE2\x82", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong form", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"encoded surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"percent sign unchanged", "100%s", "100%s"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendEscapedXmlText(c.in, &out);
    EXPECT_EQ(c.out, out) << c.what;
  }
}

TEST(EncodeInstancePostTest, NameIsEscaped) {
  InstancePost post;
  post.Name = "a<b&c\"d\ne";
  std::string doc = EncodeInstancePost(post);
  EXPECT_NE(std::string::npos, doc.find("<name>a&lt;b&amp;c&#34;d&#xA;e</name>")) << doc;
}

TEST(DecodeInstanceTest, EncodedPostRoundTrips) {
  InstancePost post;
  post.Name = "x <&>\"'\t\r\n y";
  post.OpenedPort = "22";
  post.Isolated = "  ";
  InstancePost back;
  ASSERT_OK(DecodeInstance(EncodeInstancePost(post), &back));
  post.XMLName.Local = "instance";
  EXPECT_EQ(post, back);
}

// Decodes `doc` into an InstanceGet whose Name is "abc" and Status "old".
struct GetCase {
  const char* what;
  std::string doc;
  bool ok;
  std::string id;
  std::string name = "abc";
  std::string status = "old";
};

TEST(DecodeInstanceTest, InstanceGetTable) {
  const GetCase cases[] = {
      {"only id, blanks kept", "<instance><id> 42 </id></instance>", true, " 42 "},
      {"declaration, comment, PI, doctype skipped",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- c --><?pi x?><!DOCTYPE instance>\n"
       "<instance a=\"1\"><id>7</id></instance>",
       true, "7"},
      {"second id wins", "<instance><id>1</id><id>2</id></instance>", true, "2"},
      {"empty element stores empty", "<instance><name/><status></status></instance>", true, "", "",
       ""},
      {"CDATA joined with text and references",
       "<instance><id>a<![CDATA[<b>]]>&amp;&#65;&#x42;c</id></instance>", true, "a<b>&ABc"},
      {"all five predefined entities", "<instance><id>&lt;&gt;&amp;&quot;&apos;</id></instance>",
       true, "<>&\"'"},
      {"comment and nested element skipped",
       "<instance><id>a<!--x-->b<sub>zz<id>9</id></sub>c</id></instance>", true, "abc"},
      {"unknown child skipped with its content",
       "<instance><other><id>5</id></other><id>6</id></instance>", true, "6"},
      {"namespace prefix ignored",
       "<p:instance xmlns:p=\"urn:x\"><p:id>3</p:id><q:name>n</q:name></p:instance>", true, "3",
       "n"},
      {"carriage returns normalised", "<instance><id>a\r\nb\rc\n</id></instance>", true,
       "a\nb\nc\n"},
      {"names are case-sensitive", "<instance><ID>1</ID><Name>x</Name></instance>", true, ""},
      {"nothing after the root is read", "<instance><id>1</id></instance><id>2</id><<<", true, "1"},
      {"wrong root leaves all", "<error><id>1</id><name>x</name></error>", false, ""},
      {"html page", "<!DOCTYPE html><html><body>502</body></html>", false, ""},
      {"empty document", "", false, ""},
      {"no element", "<!-- only -->", false, ""},
      {"not XML", "Internal Server Error", false, ""},
      {"third child malformed keeps first two",
       "<instance><id>1</id><name>n</name><status>s</stat></instance>", false, "1", "n"},
      {"ends inside the root", "<instance><id>1</id><name>n", false, "1"},
      {"version 1.1 refused", "<?xml version=\"1.1\"?><instance><id>1</id></instance>", false, ""},
      {"other encoding refused",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><instance><id>1</id></instance>", false, ""},
      {"invalid UTF-8 stops there", "<instance><id>1</id><name>\xFF</name></instance>", false, "1"},
      {"undeclared entity", "<instance><id>1</id><name>&nbsp;</name></instance>", false, "1"},
      {"declared entity refused",
       "<!DOCTYPE instance [<!ENTITY e \"x\">]><instance><id>&e;</id></instance>", false, ""},
      {"external entity never loaded",
       "<!DOCTYPE instance [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
       "<instance><id>&e;</id></instance>",
       false, ""},
      {"document type declaring an entity is skipped",
       "<!DOCTYPE instance [<!ENTITY x \"zz\">]><instance><id>i-2</id></instance>", true, "i-2"},
      {"parameter entity declared and used inside the DTD",
       "<!DOCTYPE instance [<!ENTITY % p \"<!ENTITY y 'q'>\"> %p;]>\n<instance><id>i-2</id>"
       "</instance>",
       true, "i-2"},
      {"brackets and closers inside literals, comments and PIs of the DTD",
       "<?xml version=\"1.0\"?><!--a--><!DOCTYPE instance SYSTEM \"x]>.dtd\" [<!-- ]> \" -->"
       "<?pi ]>?><!ENTITY x \"]>\"><!ATTLIST instance a CDATA '>'>]><instance><id>i-3</id>"
       "</instance>",
       true, "i-3"},
      {"external subset never loaded nor needed",
       "<!DOCTYPE instance SYSTEM \"http://127.0.0.1:1/x.dtd\"><instance><id>4</id></instance>",
       true, "4"},
      {"declared entity used after a good child",
       "<!DOCTYPE instance [<!ENTITY e \"x\">]><instance><id>1</id><name>&e;</name></instance>",
       false, "1"},
      {"declared entity in an attribute refused",
       "<!DOCTYPE instance [<!ENTITY e \"x\">]><instance a=\"&e;\"><id>1</id></instance>", false,
       ""},
      {"unterminated document type", "<!DOCTYPE instance [<!ENTITY x \"zz\">", false, ""},
      {"entity of an external subset",
       "<!DOCTYPE instance SYSTEM \"http://127.0.0.1:1/x.dtd\"><instance><id>&e;</id></instance>",
       false, ""},
  };
  for (const GetCase& c : cases) {
    InstanceGet get;
    get.Name = "abc";
    get.Status = "old";
    Status status = DecodeInstance(c.doc, &get);
    EXPECT_EQ(c.ok, status.ok()) << c.what << ": " << status.message();
    EXPECT_EQ(c.id, get.Id) << c.what;
    EXPECT_EQ(c.name, get.Name) << c.what;
    EXPECT_EQ(c.status, get.Status) << c.what;
  }
}

TEST(DecodeInstanceTest, WrongRootNamesBothAndChangesNothing) {
  InstanceGet get;
  get.Id = "keep";
  get.XMLName.Local = "before";
  InstanceGet before = get;
  Status status = DecodeInstance("<errors><id>1</id></errors>", &get);
  EXPECT_EQ("expected element <instance> but found <errors>", status.message());
  EXPECT_EQ(before, get);
}

TEST(DecodeInstanceTest, BillionLaughsIsRefusedQuickly) {
  std::string doc = "<!DOCTYPE instance [<!ENTITY a \"aaaaaaaaaa\">";
  for (char c = 'b'; c <= 'j'; ++c) {
    doc += std::string("<!ENTITY ") + c + " \"";
    for (int i = 0; i < 10; ++i) doc += std::string("&") + char(c - 1) + ";";
    doc += "\">";
  }
  doc += "]><instance><id>&j;</id></instance>";
  InstanceGet get;
  EXPECT_FALSE(DecodeInstance(doc, &get).ok());
  EXPECT_EQ("", get.Id);
}

TEST(DecodeInstanceTest, ElementNamesDifferBetweenRecords) {
  const std::string doc =
      "<instance><software-id>hy</software-id><software_id>un</software_id>"
      "<external-ip-address>1.2.3.4</external-ip-address></instance>";
  InstancePost post;
  InstanceGet get;
  ASSERT_OK(DecodeInstance(doc, &post));
  ASSERT_OK(DecodeInstance(doc, &get));
  EXPECT_EQ("un", post.SoftwareId);
  EXPECT_EQ("hy", get.SoftwareId);
  EXPECT_EQ("1.2.3.4", get.ExternalIpAddress);
}

TEST(DecodeInstanceTest, InstanceGetFillsEveryField) {
  InstanceGet get;
  ASSERT_OK(
      DecodeInstance("<instance xmlns=\"urn:m\"><id>1</id><name>2</name><status>3"
                     "</status><software-id>4</software-id><resource-id>5</resource-id>"
                     "<region-id>6</region-id><instance-type-id>7</instance-type-id>"
                     "<isolated>8</isolated><key-pair-id>9</key-pair-id>"
                     "<disable-autostop>10</disable-autostop><opened-port>11"
                     "</opened-port><external-ip-address>12</external-ip-address>"
                     "<internal-ip-address>13</internal-ip-address></instance>",
                     &get));
  InstanceGet want{
      {"urn:m", "instance"}, "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13"};
  EXPECT_EQ(want, get);
}

TEST(DecodeInstanceTest, SuccessiveDocumentsAccumulate) {
  InstanceGet get;
  std::vector<std::string> stored;
  ASSERT_OK(
      DecodeInstance("<instance><id>1</id><external-ip-address>e</external-ip-address>"
                     "</instance>",
                     &get));
  ASSERT_OK(
      DecodeInstance("<instance><internal-ip-address>i</internal-ip-address><x/>"
                     "</instance>",
                     &get, &stored));
  EXPECT_EQ("1", get.Id);
  EXPECT_EQ("e", get.ExternalIpAddress);
  EXPECT_EQ("i", get.InternalIpAddress);
  EXPECT_EQ(std::vector<std::string>{"internal-ip-address"}, stored);
}

TEST(DecodeInstanceTest, LargeTextDecodes) {
  std::string big(3 << 20, 'x');
  InstanceGet get;
  ASSERT_OK(DecodeInstance("<instance><name>" + big + "</name></instance>", &get));
  EXPECT_EQ(big, get.Name);
}

using mireval::testing::EntityErrorDocument;
using mireval::testing::Utf16;

// Replies are UTF-8 whatever they declare or begin with: a UTF-16 document
// is malformed for both readers, never an instance and never the service's
// text, and no entity it declares is expanded.
TEST(Utf8OnlyTest, Utf16DocumentsAreMalformed) {
  const std::string instance = "<instance><id>i-3</id></instance>";
  const std::string declared_utf8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + instance;
  const std::string entity_doc = EntityErrorDocument(64, 8);
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"UTF-16LE with BOM", Utf16(instance, true, true)},
      {"UTF-16BE with BOM", Utf16(instance, false, true)},
      {"UTF-16LE without BOM", Utf16(instance, true, false)},
      {"UTF-16BE without BOM", Utf16(instance, false, false)},
      {"UTF-16LE without BOM declaring UTF-8", Utf16(declared_utf8, true, false)},
      {"UTF-16BE with BOM declaring UTF-8", Utf16(declared_utf8, false, true)},
      {"UTF-32LE with BOM", "\xFF\xFE\0\0" + Utf16(Utf16(instance, true, false), true, false)},
      {"entity error document, UTF-16LE with BOM", Utf16(entity_doc, true, true)},
      {"entity error document, UTF-16BE without BOM", Utf16(entity_doc, false, false)},
      {"instance after a UTF-8 BOM, then UTF-16", "\xEF\xBB\xBF" + Utf16(instance, true, false)},
  };
  for (const Case& c : cases) {
    InstancePost post;
    post.Id = "before";
    Status status = DecodeInstance(c.body, &post);
    EXPECT_FALSE(status.ok()) << c.what;
    EXPECT_EQ("before", post.Id) << c.what;
    InstanceGet get;
    EXPECT_FALSE(DecodeInstance(c.body, &get).ok()) << c.what;
    EXPECT_EQ("", get.Id) << c.what;
    EXPECT_EQ("", ServiceErrorText(c.body)) << c.what;
  }
}

// However a declaration reaches the parser (the blanking skips only a
// complete one in the prolog), neither reader expands what it declares.
TEST(Utf8OnlyTest, NoReaderExpandsADeclaredEntity) {
  const std::string small = EntityErrorDocument(64, 8);
  const std::string utf8 =
      small.substr(0, small.find("UTF-16")) + "UTF-8" + small.substr(small.find("UTF-16") + 6);
  const std::string bodies[] = {
      utf8, "<!DOCTYPE error [<!ENTITY big \"QQQQ\"> <!-- ]> --> ]><error>&big;</error>",
      "<!DOCTYPE instance [<!ENTITY big \"QQQQ\">]><instance><id>&big;</id></instance>"};
  for (const std::string& body : bodies) {
    EXPECT_EQ(std::string::npos, ServiceErrorText(body).find("QQQQ")) << body;
    InstanceGet get;
    (void)DecodeInstance(body, &get);
    EXPECT_EQ(std::string::npos, get.Id.find("QQQQ")) << body;
  }
}

// A fault after valid UTF-8 keeps what was stored before it.
TEST(Utf8OnlyTest, ANulByteEndsTheDocumentThere) {
  InstanceGet get;
  Status status =
      DecodeInstance(std::string("<instance><id>1</id><name>a\0b</name></instance>", 44), &get);
  EXPECT_FALSE(status.ok());
  EXPECT_EQ("1", get.Id);
  EXPECT_EQ("", get.Name);
}

TEST(ServiceErrorTextTest, Table) {
  struct Case {
    const char *body, *text;
  } cases[] = {
      {"<error>quota exceeded</error>", "quota exceeded"},
      {"<?xml version=\"1.0\"?>\n<error>a &amp; b</error>\n", "a & b"},
      {"<errors><error>one</error><other>x</other><error></error><error>two</error></errors>",
       "one; two"},
      {"<error>a<b>skipped?</b>c</error>", "askipped?c"},
      {"<!DOCTYPE error [<!ENTITY x \"zz\">]><error>plain</error>", "plain"},
      {"<!DOCTYPE error [<!ENTITY x \"zz\">]><error>&x;</error>", ""},
      {"<instance><error>no</error></instance>", ""},
      {"<error>unclosed", ""},
      {"Service Unavailable", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, ServiceErrorText(c.body)) << c.body;
}

}  // namespace
}  // namespace mireval::service
