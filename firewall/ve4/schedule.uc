// Matching dates and times of day.
//
// nftables reads a time of day as local time, but the kernel compares it in UTC. A period that spans midnight there
// is no range, and an open-ended one would end at the wrong midnight.

import { datestamp, time as time_text } from "./printing.uc";

const SECONDS_PER_DAY = 86400;
const START_OF_DAY = { hour: 0, min: 0, sec: 0 };
const END_OF_DAY = { hour: 23, min: 59, sec: 59 };

function utc_offset() {
    const now = time();

    return timegm(localtime(now)) - now;
}

function utc_seconds(stamp) {
    return (stamp.hour * 3600 + stamp.min * 60 + stamp.sec - utc_offset() + SECONDS_PER_DAY) % SECONDS_PER_DAY;
}

// The time of day one second away, around midnight.
function shift_seconds(stamp, by) {
    const seconds = (stamp.hour * 3600 + stamp.min * 60 + stamp.sec + by + SECONDS_PER_DAY) % SECONDS_PER_DAY;

    return { hour: seconds / 3600 | 0, min: seconds % 3600 / 60 | 0, sec: seconds % 60 };
}

function match_period(key, format, start, stop) {
    if (start && stop)
        return `${key} ${format(start)}-${format(stop)}`;
    if (start || stop)
        return `${key} ${start ? ">=" : "<="} ${format(start ?? stop)}`;
}

export function match_dates(start, stop) {
    return match_period("meta time", datestamp, start, stop);
}

export function match_hours(start, stop) {
    if ((start || stop) && utc_offset() != 0) {
        start ??= START_OF_DAY;
        stop ??= END_OF_DAY;
    }
    // A period across midnight is what lies outside the seconds between its stop and its start; when there are
    // none, it is the whole day.
    if (start && stop && utc_seconds(start) > utc_seconds(stop)) {
        if (utc_seconds(start) - utc_seconds(stop) == 1)
            return null;
        return match_period("meta hour !=", time_text, shift_seconds(stop, 1), shift_seconds(start, -1));
    }
    return match_period("meta hour", time_text, start, stop);
}
