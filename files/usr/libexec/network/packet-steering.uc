#!/usr/bin/env zeder
// Spreads the kernel tasks and receive queues of the physical network devices over the CPUs.
//
//     packet-steering.uc [-d]... [-n] [-l FLOWS] [MODE]
//
// MODE 0 undoes all steering, 2 lets every queue use all CPUs. -n only prints the actions; -d prints them too.
"use strict";

import { access, basename, glob, readfile, readlink, realpath, writefile } from "fs";

const MAX_CPUS = 64;
const TASK_WEIGHT = 1.0;
const QUEUE_WEIGHT = 0.75;
const SIBLING_FACTOR = 0.75;
const ETHERNET_BIAS = 2.0;

// Stands for all CPUs where a CPU's id is expected.
const ALL_CPUS = -1;

function parse_arguments(words) {
    const options = { debug: 0, dry_run: false, flows: 0, disabled: false, queues_on_all_cpus: false };

    while (length(words) > 0) {
        const word = shift(words);
        if (word == "-d")
            options.debug++;
        else if (word == "-n")
            options.dry_run = true;
        else if (word == "-l")
            options.flows = int(shift(words));
        else if (word == "0")
            options.disabled = true;
        else if (word == "2")
            options.queues_on_all_cpus = true;
    }
    return options;
}

function read_number(path) {
    return int(trim(readfile(path) ?? ""));
}

// --- What the machine has ---

function find_cpus() {
    const found = map(glob("/sys/bus/cpu/devices/*"), (path) => ({
        id: int(substr(basename(path), length("cpu"))),
        core: read_number(`${path}/topology/core_id`),
        load: 0.0,
    }));
    return slice(sort(found, (a, b) => a.id - b.id), 0, MAX_CPUS);
}

// Several network devices may share one piece of hardware.
function find_devices() {
    const by_path = {};

    for (let _, netdev in glob("/sys/class/net/*")) {
        if (!readlink(`${netdev}/device`) || length(glob(`${netdev}/lower_*`)) > 0)
            continue;

        const path = realpath(`${netdev}/device`);
        by_path[path] ??= {
            driver: basename(readlink(`${path}/driver`) ?? ""),
            netdevs: [],
            phys: [],
            tasks: [],
            rx_tasks: [],
            rx_queues: sort(map(glob(`${netdev}/queues/rx-*`), (queue) => basename(queue)),
                            (a, b) => int(substr(a, length("rx-"))) - int(substr(b, length("rx-")))),
        };

        const device = by_path[path];
        push(device.netdevs, basename(netdev));
        if (access(`${netdev}/phy80211/index`)) {
            const phy = `phy${read_number(`${netdev}/phy80211/index`)}`;
            if (index(device.phys, phy) < 0)
                push(device.phys, phy);
        }
    }
    return values(by_path);
}

function attach_task(devices, task) {
    const napi = match(task.name, /^napi\/(.+)-([0-9]+)$/);
    const owner = (napi ?? match(task.name, /^mt76-tx (phy[0-9]+)$/))?.[1];

    for (let _, device in devices) {
        const serves = index(device.phys, owner) >= 0 || index(device.netdevs, owner) >= 0 ||
            (device.driver == "mtk_soc_eth" && match(task.name, /napi\/mtk_eth-/));
        if (!serves)
            continue;

        push(device.tasks, task);
        if (napi && int(napi[2]) > 0)
            push(device.rx_tasks, task);
        return;
    }
}

// Only kernel threads have no program file.
function find_tasks(devices) {
    for (let _, path in glob("/proc/[0-9]*")) {
        if (readlink(`${path}/exe`))
            continue;

        const name = match(split(readfile(`${path}/status`) ?? "", "\n")[0], /^Name:[[:blank:]]*(.*)$/);
        if (name)
            attach_task(devices, { pid: basename(path), name: name[1] });
    }
}

const options = parse_arguments(ARGV);
const cpus = find_cpus();

// --- Actions ---

function announce(action) {
    if (options.debug > 0 || options.dry_run)
        print(action, "\n");
}

function write_setting(path, value) {
    announce(`echo ${value} > ${path}`);
    if (!options.dry_run)
        writefile(path, `${value}`);
}

function pin_task(task, cpu) {
    task.cpu = cpu;
    const list = options.disabled ? join(",", map(cpus, (each) => each.id)) : `${cpu}`;
    announce(`taskset -p -c ${list} ${task.name}`);
    if (!options.dry_run)
        system(`taskset -p -c ${list} ${task.pid} >/dev/null`);
}

// The kernel reads a mask in groups of 32 bits, with commas between them.
function cpu_mask(cpu) {
    let halves = [0, 0];
    for (let _, each in cpus) {
        if (!options.disabled && (cpu == ALL_CPUS || cpu == each.id))
            halves[each.id >> 5] |= 1 << (each.id & 31);
    }
    return halves[1] ? sprintf("%x,%08x", halves[1], halves[0]) : sprintf("%x", halves[0]);
}

// `queue` is a queue's name, or a pattern.
function steer_queue(device, queue, cpu) {
    for (let _, netdev in device.netdevs) {
        for (let _, path in glob(`/sys/class/net/${netdev}/queues/${queue}`)) {
            write_setting(`${path}/rps_cpus`, cpu_mask(cpu));
            write_setting(`${path}/rps_flow_cnt`, options.flows);
        }
    }
}

// --- Choosing CPUs ---

function add_load(id, weight) {
    const core = filter(cpus, (cpu) => cpu.id == id)[0].core;
    for (let _, cpu in cpus) {
        if (cpu.id == id)
            cpu.load += weight;
        else if (cpu.core == core)
            cpu.load += weight * SIBLING_FACTOR;
    }
}

function get_next_cpu(weight, previous) {
    const by_load = sort([...cpus], (a, b) => (a.load - b.load) || (a.id - b.id));
    const chosen = by_load[by_load[0].id === previous ? 1 : 0];
    add_load(chosen.id, weight);
    return chosen.id;
}

function next_queue_cpu(task_cpu) {
    return options.queues_on_all_cpus ? ALL_CPUS : get_next_cpu(QUEUE_WEIGHT, task_cpu);
}

// Pairs each receive task with a queue, on different CPUs.
function assign_dev_queues_cpu(device) {
    const round_robin = length(device.rx_queues) >= length(cpus);

    for (let i = 0; i < max(length(device.rx_queues), length(device.rx_tasks)); i++) {
        let task_cpu = null;
        if (i < length(device.rx_tasks)) {
            task_cpu = round_robin ? cpus[i % length(cpus)].id : get_next_cpu(TASK_WEIGHT);
            pin_task(device.rx_tasks[i], task_cpu);
        }
        if (i < length(device.rx_queues)) {
            const queue_cpu = round_robin ? cpus[(i + 1) % length(cpus)].id : next_queue_cpu(task_cpu);
            steer_queue(device, device.rx_queues[i], queue_cpu);
        }
    }
}

function assign_dev_cpu(device) {
    if (length(device.rx_queues) > 1 && length(device.rx_tasks) > 1)
        return assign_dev_queues_cpu(device);

    if (length(device.tasks) > 0) {
        device.task_cpu = get_next_cpu(TASK_WEIGHT);
        for (let _, task in device.tasks)
            pin_task(task, device.task_cpu);
    }
    steer_queue(device, "rx-*", next_queue_cpu(device.task_cpu));
}

if (length(cpus) < 2)
    exit(0);

const devices = find_devices();
find_tasks(devices);

// Ethernet goes first, and the bias then keeps the radios away from the CPUs of its NAPI tasks.
const ethernet = filter(devices, (device) => length(device.phys) == 0);
for (let _, device in ethernet)
    assign_dev_cpu(device);
const napi_cpus = [];
for (let _, device in ethernet) {
    for (let _, task in device.tasks) {
        if (task.cpu != null && match(task.name, /^napi\//) && index(napi_cpus, task.cpu) < 0)
            push(napi_cpus, task.cpu);
    }
}
for (let _, cpu in napi_cpus)
    add_load(cpu, ETHERNET_BIAS);
for (let _, device in filter(devices, (each) => length(each.phys) > 0))
    assign_dev_cpu(device);

if (options.debug > 1)
    printf("devices: %.J\ncpus: %.J\n", devices, cpus);
