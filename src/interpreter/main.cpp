// command.com: the command interpreter of the DOS layer.
int main() { return 1; }
