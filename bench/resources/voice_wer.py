#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""How well the recording's voice can be understood: an independent speech recogniser
(pocketsphinx with its US English acoustic model and generic language model) transcribes every
spoken line on its own, and the word error rate against the text is printed, beside the same
figure for the synthesiser's own output before the composer levels it. Asserts nothing.

    bench/resources/voice_wer.py <build-dir>       composes into a scratch folder first
    bench/resources/voice_wer.py --stems <folder>  lines already there (line-NN.wav/.txt)
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

MODEL = "/usr/share/pocketsphinx/model/en-us"
RMS_DB = -26.0


def cache(build, key):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith(key + ":"):
                return line.split("=", 1)[1].strip()
    sys.exit(f"voice_wer: no {key} in {build}/CMakeCache.txt")


def compose(build, scratch):
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    subprocess.run([os.path.join(build, "composer", "ostinova_composer"),
                    "--soundfont", cache(build, "OSTINOVA_SOUNDFONT"),
                    "--text2wave", cache(build, "OSTINOVA_TEXT2WAVE"),
                    "--work", os.path.join(scratch, "work"),
                    "--stems", os.path.join(scratch, "stems"),
                    os.path.join(scratch, "out")],
                   env=env, check=True, stdout=subprocess.DEVNULL)
    return os.path.join(scratch, "stems")


def synthesise(build, stems, scratch):
    """Every line straight from Festival, as the baseline."""
    raw = os.path.join(scratch, "raw")
    os.makedirs(raw)
    for name in sorted(n for n in os.listdir(stems) if re.fullmatch(r"line-\d+\.txt", n)):
        shutil.copy(os.path.join(stems, name), raw)
        subprocess.run([cache(build, "OSTINOVA_TEXT2WAVE"), "-eval",
                        "(voice_cmu_us_slt_arctic_hts)", "-o",
                        os.path.join(raw, name[:-4] + ".wav"), os.path.join(stems, name)],
                       check=True)
    return raw


def words(text):
    return re.sub(r"[^a-z' ]", " ", text.lower()).split()


def distance(a, b):
    row = list(range(len(b) + 1))
    for i, x in enumerate(a, 1):
        prev, row[0] = row[0], i
        for j, y in enumerate(b, 1):
            prev, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, prev + (x != y))
    return row[-1]


def recognise(wav, scratch):
    # The recogniser's own noise and silence detection depends on the input level, so every
    # line is brought to the same one first: RMS -26 dBFS, about where the synthesiser speaks.
    stats = subprocess.run(["sox", "-V1", wav, "-n", "remix", "1", "stats"], check=True,
                           stderr=subprocess.PIPE, text=True).stderr
    rms = float(re.search(r"RMS lev dB\s+(-?[\d.]+)", stats).group(1))
    mono = os.path.join(scratch, "line16k.wav")
    subprocess.run(["sox", "-V1", wav, "-r", "16000", "-c", "1", "-b", "16", mono,
                    "vol", f"{RMS_DB - rms:.2f}dB"], check=True)
    r = subprocess.run(["pocketsphinx_continuous", "-infile", mono,
                        "-hmm", os.path.join(MODEL, "en-us"),
                        "-lm", os.path.join(MODEL, "en-us.lm.bin"),
                        "-dict", os.path.join(MODEL, "cmudict-en-us.dict"),
                        "-logfn", "/dev/null"],
                       check=True, stdout=subprocess.PIPE, text=True)
    return r.stdout


def word_error_rate(stems, scratch, show):
    errors = total = 0
    for name in sorted(n for n in os.listdir(stems) if re.fullmatch(r"line-\d+\.wav", n)):
        with open(os.path.join(stems, name[:-4] + ".txt")) as f:
            said = words(f.read())
        heard = words(recognise(os.path.join(stems, name), scratch))
        e = distance(said, heard)
        errors += e
        total += len(said)
        if show:
            print(f"{name[:-4]}: {100.0 * e / len(said):5.1f} %  heard: {' '.join(heard)}")
    return 100.0 * errors / total, total


def main():
    if len(sys.argv) != 2 and not (len(sys.argv) == 3 and sys.argv[1] == "--stems"):
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory(prefix="ostinova-wer-") as scratch:
        stems = sys.argv[2] if len(sys.argv) == 3 else compose(sys.argv[1], scratch)
        wer, total = word_error_rate(stems, scratch, True)
        print(f"word error rate: {wer:.1f} % of {total} words")
        if len(sys.argv) == 2:
            raw, _ = word_error_rate(synthesise(sys.argv[1], stems, scratch), scratch, False)
            print(f"straight from the synthesiser: {raw:.1f} %")


if __name__ == "__main__":
    main()
