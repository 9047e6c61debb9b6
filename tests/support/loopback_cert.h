// A self-signed certificate for a TLS peer of the tests on 127.0.0.1
// (subject CN=localhost, the address as its alternative name, valid a
// day), made with the openssl command.
#ifndef TARVEX_TEST_LOOPBACK_CERT_H
#define TARVEX_TEST_LOOPBACK_CERT_H

#include <string>

// Writes the certificate to cert_path and its RSA key to key_path; false
// when openssl could not be started or failed.
bool make_loopback_cert(const std::string& cert_path, const std::string& key_path);

#endif
