// Shared test helpers live in this folder; this file keeps the support library non-empty.
namespace mbtest {
int SupportLibraryAnchor() { return 0; }
}  // namespace mbtest
