/* Does nothing: the floor of what starting any process costs. */
int main(void) { return 0; }
