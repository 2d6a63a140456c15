int fluxmill_main(int argc, char** argv);

int main(int argc, char** argv) { return fluxmill_main(argc, argv); }
