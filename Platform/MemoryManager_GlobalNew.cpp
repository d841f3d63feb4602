// Global new and delete: placeholder that leaves the C++ runtime's own operators in place.
