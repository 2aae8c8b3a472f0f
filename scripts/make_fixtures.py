#!/usr/bin/python3
"""Writes small ONNX models and a tokenizer for the tests.

The models carry the real input and output names, element types and shapes of the formula
recogniser (encoder/decoder) and of the formula detector, but compute scripted outputs:

  defaults --out DIR            the default set under DIR/mfr and DIR/mfd
  encoder  --out FILE           "pixel_values" [1,3,384,384] -> "last_hidden_state" [1,4,8]
  decoder  --out FILE --tokens 5,6,2 [--vocab 1868]
        "input_ids" int64 [1,L], "encoder_hidden_states" -> "logits" [1,L,vocab]; at sequence
        length L the last position's greatest logit is tokens[L-1] (the last token repeats)
  decoder-table --out FILE --npy TABLE.npy
        the same, with the per-length logits rows given as a float32 array [maxL, vocab]
  detector --out FILE --boxes "cx,cy,w,h,s0,s1;..."  [--layout rows|columns] [--output-name NAME]
        "images" [1,3,768,768] -> "output0": a constant float tensor of candidates (centre, size
        in 768x768 input pixels, then the scores of class 0 and class 1). "columns" (default)
        lays them out as [1,6,N] (one row per field), "rows" as [1,N,6]. --output-name renames
        the output (a model without "output0").
  tokenizer --out FILE [--vocab-json JSON]
"""
import argparse
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

VOCAB = 1868
OPSET = [helper.make_opsetid("", 13)]


def save(model, path):
    model.ir_version = 8
    onnx.checker.check_model(model)
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    onnx.save(model, path)


def encoder(path):
    # last_hidden_state = mean(pixel_values) broadcast into [1,4,8]: depends on the input so the
    # graph is not folded away, and is cheap to run.
    x = helper.make_tensor_value_info("pixel_values", TensorProto.FLOAT, [1, 3, 384, 384])
    y = helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, [1, 4, 8])
    ones = numpy_helper.from_array(np.ones((1, 4, 8), dtype=np.float32), "ones")
    nodes = [
        helper.make_node("ReduceMean", ["pixel_values"], ["m"], keepdims=1),  # [1,1,1,1]
        helper.make_node("Reshape", ["m", "shape111"], ["m3"]),
        helper.make_node("Mul", ["m3", "ones"], ["last_hidden_state"]),
    ]
    shape = numpy_helper.from_array(np.array([1, 1, 1], dtype=np.int64), "shape111")
    graph = helper.make_graph(nodes, "encoder", [x], [y], [ones, shape])
    save(helper.make_model(graph, opset_imports=OPSET), path)


def decoder_from_table(path, table):
    """logits[0, i, :] = table[i] for i < L (rows past the table repeat its last row)."""
    max_len, vocab = table.shape
    ids = helper.make_tensor_value_info("input_ids", TensorProto.INT64, [1, "L"])
    enc = helper.make_tensor_value_info("encoder_hidden_states", TensorProto.FLOAT, [1, "S", "H"])
    out = helper.make_tensor_value_info("logits", TensorProto.FLOAT, [1, "L", vocab])
    inits = [
        numpy_helper.from_array(table.astype(np.float32), "table"),
        numpy_helper.from_array(np.array(0, dtype=np.int64), "zero"),
        numpy_helper.from_array(np.array(1, dtype=np.int64), "one"),
        numpy_helper.from_array(np.array(1, dtype=np.int64), "axis1"),
        numpy_helper.from_array(np.array(max_len - 1, dtype=np.int64), "last_row"),
        numpy_helper.from_array(np.array([0], dtype=np.int64), "axes0"),
        numpy_helper.from_array(np.array(0.0, dtype=np.float32), "fzero"),
    ]
    nodes = [
        helper.make_node("Shape", ["input_ids"], ["ids_shape"]),
        helper.make_node("Gather", ["ids_shape", "axis1"], ["L"], axis=0),
        helper.make_node("Range", ["zero", "L", "one"], ["positions"]),
        helper.make_node("Min", ["positions", "last_row"], ["rows"]),
        helper.make_node("Gather", ["table", "rows"], ["picked"], axis=0),  # [L, vocab]
        helper.make_node("Unsqueeze", ["picked", "axes0"], ["picked3"]),
        # Tie the encoder output in (adds 0) so both inputs are used.
        helper.make_node("ReduceSum", ["encoder_hidden_states"], ["esum"], keepdims=0),
        helper.make_node("Mul", ["esum", "fzero"], ["ezero"]),
        helper.make_node("Add", ["picked3", "ezero"], ["logits"]),
    ]
    graph = helper.make_graph(nodes, "decoder", [ids, enc], [out], inits)
    save(helper.make_model(graph, opset_imports=OPSET), path)


def decoder(path, tokens, vocab=VOCAB):
    table = np.zeros((len(tokens), vocab), dtype=np.float32)
    for i, t in enumerate(tokens):
        table[i, t] = 10.0
    decoder_from_table(path, table)


def detector(path, boxes, layout="columns", output_name="output0"):
    arr = np.array(boxes, dtype=np.float32).reshape(-1, 6)  # N x 6
    n = arr.shape[0]
    data = arr.T.reshape(1, 6, n) if layout == "columns" else arr.reshape(1, n, 6)
    x = helper.make_tensor_value_info("images", TensorProto.FLOAT, [1, 3, 768, 768])
    y = helper.make_tensor_value_info(output_name, TensorProto.FLOAT, list(data.shape))
    inits = [
        numpy_helper.from_array(data, "constant_output"),
        numpy_helper.from_array(np.array(0.0, dtype=np.float32), "fzero"),
    ]
    nodes = [
        helper.make_node("ReduceSum", ["images"], ["isum"], keepdims=0),
        helper.make_node("Mul", ["isum", "fzero"], ["izero"]),
        helper.make_node("Add", ["constant_output", "izero"], [output_name]),
    ]
    graph = helper.make_graph(nodes, "detector", [x], [y], inits)
    save(helper.make_model(graph, opset_imports=OPSET), path)


def byte_table():
    keep = list(range(33, 127)) + list(range(161, 173)) + list(range(174, 256))
    table = {b: chr(b) for b in keep}
    n = 0
    for b in range(256):
        if b not in table:
            table[b] = chr(256 + n)
            n += 1
    return table


def default_vocab():
    """Ids 0-3 special, then one token per printable ASCII character, then a few words."""
    t = byte_table()
    vocab = {"<s>": 0, "<pad>": 1, "</s>": 2, "<unk>": 3}
    for b in range(32, 127):
        vocab[t[b]] = len(vocab)
    for word in ["\\frac", "\\alpha", "\\beta", "\\sum", "\\int", "^{2}", " x", " y"]:
        vocab["".join(t[b] for b in word.encode())] = len(vocab)
    return vocab


def tokenizer(path, vocab=None):
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        json.dump({"version": "1.0", "model": {"type": "BPE", "vocab": vocab or default_vocab(), "merges": []}},
                  f, ensure_ascii=False)


def token_id(vocab, text):
    t = byte_table()
    return vocab["".join(t[b] for b in text.encode())]


def defaults(out):
    vocab = default_vocab()
    encoder(os.path.join(out, "mfr", "encoder_model.onnx"))
    # "x^{2}" then the end token.
    tokens = [token_id(vocab, "x"), token_id(vocab, "^{2}"), 2]
    decoder(os.path.join(out, "mfr", "decoder_model.onnx"), tokens)
    tokenizer(os.path.join(out, "mfr", "tokenizer.json"), vocab)
    # Two formula boxes in 768x768 letterboxed coordinates (centre x, centre y, w, h, score, class).
    detector(os.path.join(out, "mfd", "pix2text-mfd-1.5.onnx"),
             [[200, 100, 120, 40, 0.9, 0], [400, 300, 200, 60, 0.8, 1]])
    with open(os.path.join(out, "defaults.json"), "w") as f:
        json.dump({"decoder_tokens": tokens, "decoded_text": "x^{2}"}, f)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("what", choices=["defaults", "encoder", "decoder", "decoder-table", "detector", "tokenizer"])
    p.add_argument("--out", required=True)
    p.add_argument("--tokens")
    p.add_argument("--vocab", type=int, default=VOCAB)
    p.add_argument("--npy")
    p.add_argument("--boxes", default="")
    p.add_argument("--layout", default="columns", choices=["columns", "rows"])
    p.add_argument("--output-name", default="output0")
    p.add_argument("--vocab-json")
    a = p.parse_args()
    if a.what == "defaults":
        defaults(a.out)
    elif a.what == "encoder":
        encoder(a.out)
    elif a.what == "decoder":
        decoder(a.out, [int(t) for t in a.tokens.split(",")], a.vocab)
    elif a.what == "decoder-table":
        decoder_from_table(a.out, np.load(a.npy))
    elif a.what == "detector":
        boxes = [[float(v) for v in b.split(",")] for b in a.boxes.split(";") if b.strip()]
        detector(a.out, boxes, a.layout, a.output_name)
    elif a.what == "tokenizer":
        tokenizer(a.out, json.loads(a.vocab_json) if a.vocab_json else None)
    return 0


if __name__ == "__main__":
    sys.exit(main())
