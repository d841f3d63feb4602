// The object that carries the test code's shared precompiled header.
