/*
 * Tests the update list's checks end to end. A test signer, made once per suite, signs the context
 * followed by the manifest text, and the envelope is built as the server publishes it. The case
 * table changes one thing at a time, such as signature text, extra or duplicate keys, nesting
 * depth, size and number ranges. It then checks for success, an exact failure text, or a prefix
 * plus some detail. Smaller tests cover the hexadecimal decoder and the SHA-256 text.
 */
#include "updater/manifest.h"

#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "updater/testing/test_tools.h"

namespace quonvel::updater {
namespace {

using testing::TempDir;
using testing::TestSigner;
using testing::to_hex;

// This is 18 bytes, 17 printable characters and a line feed, the same shape as
// built_signing_context.
constexpr std::string_view kManifestContext = "quonvel-test-ctx1\n";

// The sha256 value "abc" is accepted because the reader only asks for a string here.
const std::string kManifest = R"({"format":1,"issued":1800000000,"version":"A1","files":[)"
                              R"({"name":"quonvel.viewer.exe","size":3,"sha256":"abc"}]})";

class EnvelopeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    auto signer = TestSigner::create(dir_->path());
    ASSERT_TRUE(signer) << signer.error();
    signer_ = new TestSigner(*signer);
  }
  static void TearDownTestSuite() {
    delete signer_;
    delete dir_;
  }

  // This signs the context followed by the manifest, the same message that
  // verify_manifest_signature checks.
  static std::string signature_hex(std::string_view manifest) {
    return to_hex(signer_->sign(std::string(kManifestContext) + std::string(manifest)));
  }
  // The envelope as the server publishes it, signed over `manifest`.
  static std::string envelope(const std::string& manifest) {
    // The manifest goes in as a JSON string, so the envelope carries text and not a nested object.
    return nlohmann::json{{"manifest", manifest}, {"signature", signature_hex(manifest)}}.dump();
  }
  static std::expected<Manifest, std::string> verify(std::string_view bytes) {
    return verify_envelope(signer_->public_key(), kManifestContext, bytes);
  }

  static TempDir* dir_;
  static TestSigner* signer_;
};
TempDir* EnvelopeTest::dir_ = nullptr;
TestSigner* EnvelopeTest::signer_ = nullptr;

TEST_F(EnvelopeTest, SignedEnvelopeYieldsItsManifest) {
  auto manifest = verify(envelope(kManifest));
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->format, 1u);
  EXPECT_EQ(manifest->issued, 1800000000u);
  EXPECT_EQ(manifest->version, "A1");
  ASSERT_EQ(manifest->files.size(), 1u);
  EXPECT_EQ(manifest->files[0].name, "quonvel.viewer.exe");
  EXPECT_EQ(manifest->files[0].size, 3u);
  EXPECT_EQ(manifest->files[0].sha256, "abc");
}

// Each case builds an envelope and names the outcome: empty for success, else the exact
// failure text or (ending in ": ") its prefix.
struct Case {
  const char* what;
  std::function<std::string()> build;
  std::string expected;
};

TEST_F(EnvelopeTest, CaseTable) {
  // sign_and_wrap signs the manifest it is given. with_signature pairs a manifest with any
  // signature text and signs nothing.
  auto sign_and_wrap = [](std::string manifest) { return [=] { return envelope(manifest); }; };
  auto with_signature = [](std::string manifest, std::string sig) {
    return [=] { return nlohmann::json{{"manifest", manifest}, {"signature", sig}}.dump(); };
  };
  // Wrapped as the value of a key inside the envelope object, 126 brackets make 127 levels and 127
  // brackets make 128, one past the reader's limit.
  std::string nested_ok = std::string(126, '[') + std::string(126, ']');
  std::string nested_deep = std::string(127, '[') + std::string(127, ']');
  std::string manifest_with = R"({"format":1,"issued":1800000000,"version":"A1","files":[]})";

  const Case cases[] = {
      {"a single changed byte of white space",
       [] {
         auto env = nlohmann::json::parse(envelope(kManifest));
         // A space after the opening brace leaves the data the same but changes the signed bytes,
         // and that alone must fail.
         env["manifest"] = std::string(kManifest).insert(1, " ");
         return env.dump();
       },
       "서명이 맞지 않음"},
      {"escapes in the manifest string verify against the decoded text",
       [] {
         std::string env = envelope(kManifest);
         auto at = env.find("A1");
         return env.replace(at, 1, "\\u0041");
       },
       ""},
      {"uppercase signature digits",
       [] {
         auto env = nlohmann::json::parse(envelope(kManifest));
         std::string sig = env["signature"];
         // Uppercase digits pass because next_hex_byte takes either case.
         for (char& c : sig) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         env["signature"] = sig;
         return env.dump();
       },
       ""},
      {"odd signature length", with_signature(kManifest, std::string(127, 'a')), "서명 형식 오류"},
      {"a minus sign in a pair", with_signature(kManifest, "-a" + std::string(126, '0')),
       "서명 형식 오류"},
      {"a pair splitting a two-byte character",
       with_signature(kManifest, "0\xc3\xa9" + std::string(125, '0')), "서명 형식 오류"},
      {"126 digits decode but do not verify",
       [] {
         // 126 digits decode to 63 bytes. decode_signature_text does not check the count, so the
         // failure comes from verification and not from the format.
         return nlohmann::json{{"manifest", kManifest},
                               {"signature", signature_hex(kManifest).substr(0, 126)}}
             .dump();
       },
       "서명이 맞지 않음"},
      {"130 digits decode but do not verify",
       [] {
         return nlohmann::json{{"manifest", kManifest},
                               {"signature", signature_hex(kManifest) + "00"}}
             .dump();
       },
       "서명이 맞지 않음"},
      {"empty signature", with_signature(kManifest, ""), "서명이 맞지 않음"},
      {"signature by another context",
       [] {
         // The signature covers the manifest without the context, so it must not verify.
         return nlohmann::json{{"manifest", kManifest},
                               {"signature", to_hex(signer_->sign(kManifest))}}
             .dump();
       },
       "서명이 맞지 않음"},
      {"extra keys in all three records",
       [] {
         // Extra keys at any depth of the manifest and its file entries are skipped.
         std::string m = R"({"comment":{"x":[1,null]},"format":1,"issued":5,"version":"v",)"
                         R"("files":[{"name":"a","size":1,"sha256":"s","comment":-1.5}]})";
         auto env = nlohmann::json::parse(envelope(m));
         env["comment"] = "ignored";
         return env.dump();
       },
       ""},
      {"the array forms",
       [] {
         // The array forms are positional, in the order of the name tables: envelope, then
         // manifest, then file entry.
         std::string m = R"([1,5,"v",[["a",1,"s"]]])";
         return nlohmann::json::array({m, signature_hex(m)}).dump();
       },
       ""},
      {"an envelope array of one string", [] { return nlohmann::json::array({kManifest}).dump(); },
       "목록 형식 오류: "},
      {"trailing text", [] { return envelope(kManifest) + " x"; }, "목록 형식 오류: "},
      {"ill-formed UTF-8 in the envelope", [] { return envelope(kManifest) + "\xff"; },
       "목록 형식 오류: "},
      {"trailing white space", [] { return envelope(kManifest) + " \r\n\t"; }, ""},
      {"format 2", sign_and_wrap(R"({"format":2,"issued":1,"version":"v","files":[]})"),
       "모르는 목록 형식 2"},
      {"format beyond 32 bits",
       sign_and_wrap(R"({"format":4294967297,"issued":1,"version":"v","files":[]})"),
       "목록 내용 오류: "},
      {"negative issued", sign_and_wrap(R"({"format":1,"issued":-1,"version":"v","files":[]})"),
       "목록 내용 오류: "},
      {"size written as 1.0",
       sign_and_wrap(R"({"format":1,"issued":1,"version":"v","files":[)"
                     R"({"name":"a","size":1.0,"sha256":"s"}]})"),
       "목록 내용 오류: "},
      {"issued beyond 64 bits",
       sign_and_wrap(R"({"format":1,"issued":18446744073709551616,"version":"v","files":[]})"),
       "목록 내용 오류: "},
      {"null version", sign_and_wrap(R"({"format":1,"issued":1,"version":null,"files":[]})"),
       "목록 내용 오류: "},
      {"missing files", sign_and_wrap(R"({"format":1,"issued":1,"version":"v"})"),
       "목록 내용 오류: missing field `files` in struct Manifest"},
      {"duplicate manifest key",
       sign_and_wrap(R"({"format":1,"issued":1,"issued":2,"version":"v","files":[]})"),
       "목록 내용 오류: duplicate field `issued` in struct Manifest"},
      {"duplicate envelope key",
       [] {
         std::string env = envelope(kManifest);
         // The brace at the end is the envelope's own, so this adds a second "signature" key to
         // the envelope.
         return env.insert(env.size() - 1, R"(,"signature":"00")");
       },
       "목록 형식 오류: duplicate field `signature` in struct Envelope"},
      {"127 levels of nesting",
       [=] {
         std::string env = envelope(manifest_with);
         // The deep value sits under an extra key, so it is ignored unless its depth passes the
         // reader's limit.
         return env.insert(env.size() - 1, ",\"deep\":" + nested_ok);
       },
       ""},
      {"128 levels of nesting",
       [=] {
         std::string env = envelope(manifest_with);
         return env.insert(env.size() - 1, ",\"deep\":" + nested_deep);
       },
       "목록 형식 오류: nesting deeper than 127 levels"},
      {"exactly 65,536 bytes",
       [] {
         std::string env = envelope(kManifest);
         // Trailing white space is allowed, so padding to exactly kEnvelopeLimit still verifies.
         return env + std::string(kEnvelopeLimit - env.size(), ' ');
       },
       ""},
      {"65,537 bytes",
       [] {
         std::string env = envelope(kManifest);
         return env + std::string(kEnvelopeLimit + 1 - env.size(), ' ');
       },
       "목록이 너무 큼(65537바이트)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = verify(c.build());
    if (c.expected.empty()) {
      EXPECT_TRUE(result) << result.error();
      continue;
    }
    ASSERT_FALSE(result);
    // Failure texts must be valid UTF-8 even when the input holds ill-formed bytes.
    EXPECT_TRUE(base::is_valid_utf8(result.error())) << result.error();
    // A prefix case also requires some detail after the prefix.
    if (c.expected.ends_with(": ")) {
      EXPECT_TRUE(result.error().starts_with(c.expected)) << result.error();
      EXPECT_GT(result.error().size(), c.expected.size());
    } else {
      EXPECT_EQ(result.error(), c.expected);
    }
  }
}

TEST(SignatureText, PairsDecodeLikeTheIntegerParse) {
  // "+a" decodes to 0x0a through the plus form, "0f" to 0x0f and "Ff" to 0xff. The bad inputs are:
  // odd length, a minus sign, a plus without a digit, white space, a non-digit, and a plus in the
  // second place.
  EXPECT_EQ(decode_signature_text("+a0fFf"), (std::vector<std::uint8_t>{0x0a, 0x0f, 0xff}));
  EXPECT_EQ(decode_signature_text(""), std::vector<std::uint8_t>{});
  for (std::string_view bad : {"a", "-a", "++", "+ ", " a", "0x", "g0", "a+"}) {
    EXPECT_FALSE(decode_signature_text(bad)) << bad;
  }
}

TEST(Sha256Hex, KnownDigestsInLowercase) {
  // These are the standard SHA-256 digests of the empty input and "abc", which check both the hash
  // and its lowercase text.
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace quonvel::updater
