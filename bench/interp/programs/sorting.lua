local numbers, seed = {}, 1
for i = 1, 200000 do
    seed = (seed * 421 + 54773) % 259200
    numbers[i] = seed
end
table.sort(numbers, function(a, b) return a < b end)
print(numbers[100001])
