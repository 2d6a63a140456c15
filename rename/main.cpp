int tallique_main(int argc, char** argv);

int main(int argc, char** argv) { return tallique_main(argc, argv); }
