/*
 * Checks the crypto helpers against published known answers, piecewise hashing against one-shot
 * digests, both base64 forms in both directions along with inputs each decoder must reject,
 * distinct random draws, and the messages for a libcrypto that cannot be loaded.
 */
#include "platform/crypto/crypto.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/crypto/libcrypto.h"

namespace talvo::crypto {
namespace {

TEST(CryptoTest, Sha256AndHmacKnownAnswers) {
  EXPECT_EQ(HexEncode(Sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RFC 4231, test case 2.
  EXPECT_EQ(HexEncode(HmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(CryptoTest, AnUnloadableLibcryptoIsExplained) {
  struct Case {
    const char* soname;
    std::string message_start;
  };
  for (const Case& c : std::vector<Case>{
           {"libcrypto-talvo-missing.so.3",
            "libssl3 is not installed (cannot load libcrypto-talvo-missing.so.3: "},
           // A library that loads but is not libcrypto: the first function looked up is missing.
           {"libm.so.6",
            "the installed libcrypto is too old (it lacks EVP_Digest); install a current libssl3 "
            "package"},
       }) {
    // LoadForTest opens the named library into a throwaway table; libm loads, but EVP_Digest, the
    // first name resolved, is absent, and Missing keeps that first name.
    Status st = LoadForTest(c.soname);
    ASSERT_FALSE(st) << c.soname;
    EXPECT_THAT(st.error().Message(), ::testing::StartsWith(c.message_start));
  }
  // Neither failure replaced the library in use.
  EXPECT_TRUE(Load());
  // Still works because the library Once loaded under its own name is cached apart from anything
  // LoadForTest opened.
  EXPECT_EQ(HexEncode(Md5("")), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(CryptoTest, Md5AndPiecewiseDigests) {
  // RFC 1321 test suite.
  EXPECT_EQ(HexEncode(Md5("")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(HexEncode(Md5("message digest")), "f96b697d7cb7938d525a2f31aaf161d0");
  // Pieces give the digest of the whole, and the hasher starts over after Finish.
  Hasher sha(Hasher::Algorithm::kSha256);
  sha.Update("a");
  sha.Update("");
  sha.Update("bc");
  EXPECT_EQ(sha.Finish(), Sha256("abc"));
  // Finish reinitialised the hasher, so this digest covers only the new text.
  sha.Update("message digest");
  EXPECT_EQ(sha.Finish(), Sha256("message digest"));
  Hasher md5(Hasher::Algorithm::kMd5);
  md5.Update("message ");
  md5.Update("digest");
  EXPECT_EQ(md5.Finish(), Md5("message digest"));
  // FIPS 180-2, appendix A.
  Hasher sha1(Hasher::Algorithm::kSha1);
  sha1.Update("a");
  sha1.Update("bc");
  EXPECT_EQ(HexEncode(sha1.Finish()), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(CryptoTest, Base64RoundTripsAndForms) {
  struct Case {
    std::string bytes, standard, url;
  };
  for (const Case& c : std::vector<Case>{{"", "", ""},
                                         {"f", "Zg==", "Zg"},
                                         {"fo", "Zm8=", "Zm8"},
                                         {"foo", "Zm9v", "Zm9v"},
                                         {"\xfb\xff\xbf", "+/+/", "-_-_"}}) {
    EXPECT_EQ(Base64Encode(c.bytes), c.standard);
    EXPECT_EQ(Base64URLEncode(c.bytes), c.url);
    EXPECT_EQ(Base64Decode(c.standard), c.bytes);
    EXPECT_EQ(Base64URLDecode(c.url), c.bytes);
  }
  // The URL decoder takes padding when the text length is a multiple of 4.
  EXPECT_EQ(Base64URLDecode("Zg=="), "f");
  // "Zg" and "+/+/x" have lengths that are not a multiple of 4, "Z===" keeps a third '=' as an
  // illegal byte, "Zh==" leaves nonzero trailing bits, and '*' is outside the alphabet.
  for (std::string_view bad : {"Zg", "Z===", "Zh==", "Zm9*", "+/+/x"}) {
    EXPECT_FALSE(Base64Decode(bad)) << bad;
  }
  // '+' and '/' are not in the URL alphabet, so decoding fails at byte 0.
  EXPECT_FALSE(Base64URLDecode("+/+/"));
}

TEST(CryptoTest, RandomBytesDiffer) {
  auto a = RandomBytes(32);
  auto b = RandomBytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace talvo::crypto
