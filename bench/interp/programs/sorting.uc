let numbers = [], seed = 1;
for (let i = 0; i < 200000; i++) {
    seed = (seed * 421 + 54773) % 259200;
    push(numbers, seed);
}
sort(numbers, (a, b) => a - b);
print(numbers[100000]);
