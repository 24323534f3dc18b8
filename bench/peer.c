/* The payroll dialogue in plain C with stdio, as lean as that gets: the peer
   that bench/run measures the program against. Not part of the product. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>

int main(void) {
  int number = 0;
  char *name = NULL;
  size_t capacity = 0;
  ssize_t length;
  double hoursWorked = 0, payRate = 0;

  /* stdout is line-buffered only on a terminal: flush each prompt. */
  fputs("Enter the employee's number: ", stdout);
  fflush(stdout);
  if (scanf("%d", &number) != 1)
    return 1;
  fputs("Enter the employee's name: ", stdout);
  fflush(stdout);
  getchar();
  length = getline(&name, &capacity, stdin);
  if (length < 0)
    return 1;
  if (length > 0 && name[length - 1] == '\n')
    --length;
  fputs("How many hours did the employee work? ", stdout);
  fflush(stdout);
  if (scanf("%lf", &hoursWorked) != 1)
    return 1;
  fputs("What is the employee's hourly payRate? ", stdout);
  fflush(stdout);
  if (scanf("%lf", &payRate) != 1)
    return 1;

  fputs("Here is the employee's payroll data:\nname: ", stdout);
  fwrite(name, 1, (size_t)length, stdout);
  fputs("\n", stdout);
  fflush(stdout);
  printf("Number: %d\n", number);
  fflush(stdout);
  printf("hours worked: %g\n", hoursWorked);
  fflush(stdout);
  printf("Hourly payRate: %g\n", payRate);
  fflush(stdout);
  printf("\n\nGross Pay: $%.2f\n", hoursWorked * payRate);
  fflush(stdout);
  free(name);
  return ferror(stdout) ? 1 : 0;
}
