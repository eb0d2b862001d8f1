// A shared library that is not a server: it lacks DllGetClassObject.
extern "C" int NotAServer() { return 42; }
