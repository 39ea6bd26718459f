/*
 * Makes test keys and certificates by running the openssl command-line tool through
 * base::testing::run_tool, writing its files into a folder the caller gives. run_openssl is the
 * only path to the tool and turns a nonzero exit into an error that names the command line.
 * TestSigner::create makes an Ed25519 key and reads back its raw public key, and sign() passes
 * each message through files in that same folder. make_test_pki builds a CA, a server certificate
 * signed by it, and an unrelated self-signed certificate. The file helpers throw on failure
 * instead of returning an error.
 */
#include "updater/testing/test_tools.h"

#include "base/testing/run_tool.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quonvel::updater::testing {

std::expected<void, std::string> run_openssl(std::initializer_list<std::string_view> args) {
  std::vector<std::string> argv{"openssl"};
  for (auto a : args) argv.emplace_back(a);
  std::string command;
  // The joined text, trailing space included, is used only in the error message; the tool receives
  // argv as separate arguments.
  for (auto& a : argv) command += a + " ";
  base::testing::ToolResult result = base::testing::run_tool(argv);
  if (result.exit_code != 0) return std::unexpected("failed: " + command);
  return {};
}

void write_bytes(const std::filesystem::path& file, std::string_view bytes) {
  // trunc replaces any earlier content; the stream check after the write catches a failed open as
  // well as a failed write.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string to_hex(std::string_view bytes) {
  std::string text;
  for (unsigned char b : bytes) text += format_byte_hex2(b);
  return text;
}

std::expected<TestSigner, std::string> TestSigner::create(const std::filesystem::path& dir) {
  TestSigner signer;
  signer.dir_ = dir;
  signer.key_file_ = dir / "signer.key";
  const auto pub = dir / "signer.pub.der";
  if (auto r = run_openssl({"genpkey", "-algorithm", "ed25519", "-out", signer.key_file_.c_str()});
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = run_openssl({"pkey", "-in", signer.key_file_.c_str(), "-pubout", "-outform", "DER",
                            "-out", pub.c_str()});
      !r) {
    return std::unexpected(r.error());
  }
  // The DER form is a fixed 12-byte header followed by the 32 raw key bytes.
  std::string der = read_bytes(pub);
  // Any other length is a DER layout this code does not know, so the key is refused rather than
  // read from the wrong bytes.
  if (der.size() != 44) return std::unexpected(std::string("unexpected public key form"));
  // For a 44-byte file this copies bytes 12 through 43 into public_key_.
  std::copy(der.end() - 32, der.end(), signer.public_key_.begin());
  return signer;
}

std::string TestSigner::sign(std::string_view message) const {
  // The file names in dir_ are fixed, so each call overwrites the message and signature files of
  // the previous call.
  const auto in = dir_ / "message.bin";
  const auto out = dir_ / "signature.bin";
  write_bytes(in, message);
  // -rawin makes openssl sign the message itself rather than a digest of it, which Ed25519 signing
  // with pkeyutl requires.
  auto r = run_openssl({"pkeyutl", "-sign", "-inkey", key_file_.c_str(), "-rawin", "-in",
                        in.c_str(), "-out", out.c_str()});
  if (!r) throw std::runtime_error(r.error());
  return read_bytes(out);
}

std::expected<TestPki, std::string> make_test_pki(const std::filesystem::path& dir) {
  TestPki pki{dir / "ca.pem", dir / "server.pem", dir / "server.key", dir / "self-signed.pem",
              dir / "self-signed.key"};
  const auto ca_key = dir / "ca.key";
  const auto csr = dir / "server.csr";
  const auto ext = dir / "server.ext";
  write_bytes(ext,
              "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
              "basicConstraints=critical,CA:FALSE\n"
              "keyUsage=critical,digitalSignature\n"
              "extendedKeyUsage=serverAuth\n");
  // The commands run in the order written, as each element is initialized, so the CA key and
  // certificate exist before the server certificate is signed. All four run even after one fails,
  // and the loop below returns the first error.
  std::expected<void, std::string> steps[] = {
      run_openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                   "-nodes", "-keyout", ca_key.c_str(), "-out", pki.ca_file.c_str(), "-days", "2",
                   "-subj", "/CN=Quonvel Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                   "-addext", "keyUsage=critical,keyCertSign,cRLSign"}),
      run_openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                   "-keyout", pki.server_key.c_str(), "-out", csr.c_str(), "-subj",
                   "/CN=localhost"}),
      run_openssl({"x509", "-req", "-in", csr.c_str(), "-CA", pki.ca_file.c_str(), "-CAkey",
                   ca_key.c_str(), "-set_serial", "2", "-days", "2", "-extfile", ext.c_str(),
                   "-out", pki.server_cert.c_str()}),
      run_openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                   "-nodes", "-keyout", pki.self_signed_key.c_str(), "-out",
                   pki.self_signed_cert.c_str(), "-days", "2", "-subj", "/CN=localhost", "-addext",
                   "subjectAltName=IP:127.0.0.1,DNS:localhost"}),
  };
  for (auto& step : steps) {
    if (!step) return std::unexpected(step.error());
  }
  return pki;
}

}  // namespace quonvel::updater::testing
