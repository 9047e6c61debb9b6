// Keeps the test-support library non-empty while it has no other sources.
namespace tarvex_test_support {
int anchor = 0;
}
